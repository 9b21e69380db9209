#pragma once

#include <string>

namespace fc_test {

struct ShellResult {
  int status;          // exit status; -1 when the command did not exit
  std::string output;  // its standard output (" 2>&1" adds the error stream)
};

// Runs `command` with /bin/sh and waits for it.
ShellResult RunShell(const std::string& command);

}  // namespace fc_test
