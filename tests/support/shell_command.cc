/*
 * Runs a command through popen and reads its output to the end before pclose, as a command blocked
 * on a full pipe would never exit.
 */
#include "support/shell_command.h"

#include <sys/wait.h>

#include <cstdio>

namespace fc_test {

ShellResult RunShell(const std::string& command) {
  ShellResult result{-1, ""};
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return result;
  char chunk[4096];
  for (std::size_t n; (n = fread(chunk, 1, sizeof(chunk), pipe)) > 0;) {
    result.output.append(chunk, n);
  }
  const int status = pclose(pipe);
  // A command killed by a signal has no exit code and gives -1, like a failed popen.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

}  // namespace fc_test
