// fchost --version: its own version and that of the plug-in it loads.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fc_version.h"
#include "support/shell_command.h"

namespace {

// The redirect merges stderr into stdout, so one string holds the version lines and any error
// line. The shell splits args into words, which lets a single case pass several options.
fc_test::ShellResult RunFchost(const std::string& args) {
  return fc_test::RunShell(std::string(FC_BUILD_DIR) + "/fchost " + args + " 2>&1");
}

struct VersionCase {
  const char* args;
  int status;
  std::string output;
};

TEST(FchostVersion, ShowsBothVersionsOrWhyNot) {
  const std::string framework = std::string(FC_BUILD_DIR) + "/libhostframework.so";
  const std::string fchost = std::string("fchost ") + FC_VERSION + "\n";
  // A plug-in that cannot be loaded or has no version note still leaves the fchost line in front
  // of the error, with status 2, while the malformed option yields the error alone. --plugin
  // counts even when it stands after --version.
  const std::vector<VersionCase> cases = {
      {"--version", 0,
       fchost + "feedercabinet.so " + FC_VERSION + " (" + FC_PLUGIN_PATH + ")\n"},
      {"--plugin " FC_PLUGIN_PATH " --version", 0,
       fchost + "feedercabinet.so " + FC_VERSION + " (" + FC_PLUGIN_PATH + ")\n"},
      {"--version --plugin " FC_BUILD_DIR "/libhostframework.so", 2,
       fchost + "fchost: plug-in " + framework + " carries no version note\n"},
      {"--version --plugin " FC_BUILD_DIR "/no-such.so", 2,
       fchost + "fchost: cannot load plug-in " FC_BUILD_DIR "/no-such.so: " FC_BUILD_DIR
                "/no-such.so: cannot open shared object file: No such file or directory\n"},
      {"--version=1", 2, "fchost: --version takes no value\n"},
  };
  for (const VersionCase& c : cases) {
    SCOPED_TRACE(c.args);
    const fc_test::ShellResult result = RunFchost(c.args);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.output, c.output);
  }
}

}  // namespace
