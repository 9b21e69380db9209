// fchost --version: its own version and that of the plug-in it loads.

#include <sys/wait.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fc_version.h"

namespace {

struct Result {
  int status;
  std::string output;  // standard output and error
};

Result RunFchost(const std::string& args) {
  const std::string command = std::string(FC_BUILD_DIR) + "/fchost " + args + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  Result result{-1, ""};
  if (pipe == nullptr) return result;
  char chunk[1024];
  for (std::size_t n; (n = fread(chunk, 1, sizeof(chunk), pipe)) > 0;) result.output.append(chunk, n);
  const int status = pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

struct VersionCase {
  const char* args;
  int status;
  std::string output;
};

TEST(FchostVersion, ShowsBothVersionsOrWhyNot) {
  const std::string framework = std::string(FC_BUILD_DIR) + "/libhostframework.so";
  const std::string fchost = std::string("fchost ") + FC_VERSION + "\n";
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
    const Result result = RunFchost(c.args);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.output, c.output);
  }
}

}  // namespace
