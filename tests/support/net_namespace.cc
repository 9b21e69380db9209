/*
 * Makes a named network namespace through the ip tool: the constructor stops at the first
 * condition that fails and keeps the reason, and the other methods act only if it got to its end.
 */
#include "support/net_namespace.h"

#include <unistd.h>

#include "support/shell_command.h"

namespace fc_test {

NetNamespace::NetNamespace() : name_("fc-test-" + std::to_string(::getpid())) {
  if (::geteuid() != 0) {
    why_ = "making a network namespace needs root";
    return;
  }
  if (RunShell("command -v ip >/dev/null").status != 0) {
    why_ = "ip not found (package iproute2)";
    return;
  }
  const ShellResult added = RunShell("ip netns add " + name_ + " 2>&1");
  if (added.status != 0) {
    why_ = "ip netns add failed: " + added.output;
    return;
  }
  // Set only once the add has succeeded, so the destructor never deletes a namespace this object
  // did not create.
  made_ = true;
}

NetNamespace::~NetNamespace() {
  if (made_) RunShell("ip netns delete " + name_ + " 2>&1");
}

bool NetNamespace::Run(const std::string& command) const {
  return made_ && RunShell("ip netns exec " + name_ + " " + command + " 2>&1").status == 0;
}

}  // namespace fc_test
