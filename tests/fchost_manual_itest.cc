// The hand-written manual page keeps up with fchost: every flag that
// --help lists has an entry, every verdict is named, and man renders the
// page without a warning.

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "site/verdict.h"
#include "support/shell_command.h"

namespace {

// Checks docs/fchost.1 from three sides. The flags come from running the built fchost with --help,
// the verdict words from fchost::kVerdictWords, and the warnings from man itself. The first two
// tests read the page as roff source, where a hyphen is written \-, so they convert one side
// before comparing.
const std::string kManualPage = std::string(FC_SOURCE_DIR) + "/docs/fchost.1";

TEST(FchostManual, HasAnEntryForEveryFlagOfTheHelp) {
  const auto help = fc_test::RunShell(std::string(FC_BUILD_DIR) + "/fchost --help");
  ASSERT_EQ(help.status, 0);
  std::set<std::string> flags;
  const std::regex listed(R"(^  (--[a-z-]+))");
  std::istringstream lines(help.output);
  for (std::string line; std::getline(lines, line);) {
    std::smatch match;
    if (std::regex_search(line, match, listed)) flags.insert(match[1]);
  }
  // An empty set would let the loop below pass without checking a single flag.
  ASSERT_GE(flags.size(), 2u) << help.output;

  std::ifstream in(kManualPage);
  ASSERT_TRUE(in) << kManualPage;
  std::set<std::string> entries;
  // Takes .B, .BI and .BR lines. An entry written \-\-some\-flag is stored as --some-flag.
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

// A verdict fchost can give is one the manual and the guide explain.
TEST(FchostManual, NamesEveryVerdictAsTheGuideDoes) {
  std::ifstream manual(kManualPage);
  std::ifstream guide(std::string(FC_SOURCE_DIR) + "/docs/operators.md");
  ASSERT_TRUE(manual && guide);
  std::stringstream manualText, guideText;
  manualText << manual.rdbuf();
  guideText << guide.rdbuf();
  for (const std::string word : fchost::kVerdictWords) {
    SCOPED_TRACE(word);
    const std::string roff = std::regex_replace(word, std::regex("-"), "\\-");
    // The blank after the word keeps a verdict from matching a longer one that starts with it.
    EXPECT_NE(manualText.str().find(".IR " + roff + " "), std::string::npos);
    EXPECT_NE(guideText.str().find("`" + word + "`"), std::string::npos);
  }
}

TEST(FchostManual, RendersWithoutWarnings) {
  if (fc_test::RunShell("command -v man").status != 0) {
    GTEST_SKIP() << "man not found (package man-db)";
  }
  // Standard error joins the captured output before standard output is dropped, so only warnings
  // are left to compare.
  const auto warnings =
      fc_test::RunShell("MANWIDTH=80 man --warnings -l " + kManualPage + " 2>&1 >/dev/null");
  EXPECT_EQ(warnings.status, 0);
  EXPECT_EQ(warnings.output, "");
}

}  // namespace
