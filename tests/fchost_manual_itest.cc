// The hand-written manual page keeps up with fchost: every flag that
// --help lists has an entry, and man renders the page without a warning.

#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace {

const std::string kManualPage = std::string(FC_SOURCE_DIR) + "/docs/fchost.1";

// Standard output (and, with " 2>&1", error) of a shell command.
std::string Output(const std::string& command, int* status = nullptr) {
  FILE* pipe = popen(command.c_str(), "r");
  std::string output;
  if (pipe == nullptr) return output;
  char chunk[4096];
  for (std::size_t n; (n = fread(chunk, 1, sizeof(chunk), pipe)) > 0;) output.append(chunk, n);
  const int raw = pclose(pipe);
  if (status != nullptr) *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return output;
}

TEST(FchostManual, HasAnEntryForEveryFlagOfTheHelp) {
  int status = -1;
  const std::string help = Output(std::string(FC_BUILD_DIR) + "/fchost --help", &status);
  ASSERT_EQ(status, 0);
  std::set<std::string> flags;
  const std::regex listed(R"(^  (--[a-z-]+))");
  std::istringstream lines(help);
  for (std::string line; std::getline(lines, line);) {
    std::smatch match;
    if (std::regex_search(line, match, listed)) flags.insert(match[1]);
  }
  ASSERT_GE(flags.size(), 2u) << help;

  std::ifstream in(kManualPage);
  ASSERT_TRUE(in) << kManualPage;
  std::set<std::string> entries;
  const std::regex entry(R"(^\.B[IR]? ((?:\\-)+[a-z\\-]+))");
  for (std::string line; std::getline(in, line);) {
    std::smatch match;
    if (std::regex_search(line, match, entry)) {
      entries.insert(std::regex_replace(std::string(match[1]), std::regex(R"(\\-)"), "-"));
    }
  }
  for (const std::string& flag : flags) {
    EXPECT_EQ(entries.count(flag), 1u) << flag << " has no entry in docs/fchost.1";
  }
}

TEST(FchostManual, RendersWithoutWarnings) {
  if (Output("command -v man").empty()) GTEST_SKIP() << "man not found (package man-db)";
  int status = -1;
  const std::string warnings =
      Output("MANWIDTH=80 man --warnings -l " + kManualPage + " 2>&1 >/dev/null", &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(warnings, "");
}

}  // namespace
