#pragma once

#include <string>
#include <vector>

namespace fc_test {

// A network namespace of its own (ip netns), with no interface up and so
// no route anywhere, removed at the end. Making one needs root; Made() says
// whether it worked, Why() why not.
class NetNamespace {
 public:
  NetNamespace();
  ~NetNamespace();
  NetNamespace(const NetNamespace&) = delete;
  NetNamespace& operator=(const NetNamespace&) = delete;

  bool Made() const { return made_; }
  const std::string& Why() const { return why_; }
  // The command that runs a program inside: ip netns exec NAME.
  std::vector<std::string> Exec() const { return {"ip", "netns", "exec", name_}; }
  // Runs `command` (a shell command) inside; true when it succeeds.
  bool Run(const std::string& command) const;

 private:
  std::string name_;
  bool made_ = false;
  std::string why_;
};

}  // namespace fc_test
