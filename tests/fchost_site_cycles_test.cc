// A site over several cycles and its page, in their pure parts: a
// cabinet's cycles summed up, the lines, the summary object and row, and
// the page's escaping of what cabinets and the targets file hold.

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/value.h>

#include "output/html_report.h"
#include "output/html_text.h"
#include "output/site_report.h"
#include "site/site_cycles.h"
#include "site/verdict.h"
#include "support/device_support.h"

namespace {

using fchost::CycleOutcome;
using fchost::Verdict;

// Checks how the outcomes of several cycles become one verdict, and how that result is written out
// as a text line, JSON, CSV and an HTML page. The verdicts below go through Cycles, which gives
// each cycle a made-up duration, and then through Summarize. OverTimeResult packs such a summary
// into a cabinet result, which the output tests use as it is or with single members replaced. No
// agent and no network take part, so the expected texts are exact to the character.
const Verdict kOk{"ok", ""};
const Verdict kTimeout{"timeout", "no answer in 2 × 1000 ms"};
const Verdict kRefused{"refused", "nothing listens"};
const Verdict kStopped{"stopped", "a signal ended the check before the cabinet answered"};
// The third member marks the verdict as unusable. The summary has to carry the mark over, so the
// test compares it for each case and not for this verdict alone.
const Verdict kUnusable{"unusable", "the plug-in refused the settings", true};
// This cause and the next differ in their numbers only. Summarize must join them into one entry,
// so their wording has to stay alike when either is edited.
const Verdict kSlow{"slow", "the walk took 5.40 s, 6 requests at a median round trip of 0.90 s"};
const Verdict kSlower{"slow", "the walk took 6.12 s, 6 requests at a median round trip of 1.02 s"};
const Verdict kPartial{"partial", "the record holds 1 of the 116 fields (1/116)"};
const Verdict kMismatch{"mismatch", "t1_c06 is \"B\", expected \"A\""};

// Whether the cycle published a record.
bool Published(const Verdict& verdict) {
  // These four words mean that a record arrived, even a slow, incomplete or wrong one. Other
  // words, such as timeout or stopped, count as no record, and that decides the expected number of
  // answered cycles.
  for (const char* word : {"ok", "slow", "partial", "mismatch"}) {
    if (verdict.word == word) return true;
  }
  return false;
}

// Durations rise with the position, 0.01 s for the first cycle and 0.02 s for the second, so the
// percentiles expected further down can be worked out by hand.
std::vector<CycleOutcome> Cycles(const std::vector<Verdict>& verdicts) {
  std::vector<CycleOutcome> cycles;
  for (std::size_t i = 0; i < verdicts.size(); ++i) {
    CycleOutcome cycle;
    cycle.verdict = verdicts[i];
    cycle.published = Published(verdicts[i]);
    cycle.seconds = 0.01 * static_cast<double>(i + 1);
    cycles.push_back(cycle);
  }
  return cycles;
}

TEST(FchostSiteCycles, TheVerdictIsTheWorstThatMattersAndTheCauseListsEveryFailure) {
  struct Case {
    const char* label;
    std::vector<Verdict> cycles;
    // The number of cycles requested, which can exceed the cycles given. With two ok cycles out of
    // 5 asked the verdict is "stopped", although no single cycle has that word.
    long asked;
    std::string verdict;
    std::string cause;
    std::size_t answered;
    std::size_t flaps;
  };
  const Case cases[] = {
      {"every cycle answered", {kOk, kOk, kOk}, 3, "ok", "", 3, 0},
      {"one failed cycle is enough", {kOk, kTimeout, kOk, kOk}, 4, "timeout",
       "timeout in cycle 2: no answer in 2 × 1000 ms", 3, 2},
      {"the failure of the most cycles, each failure listed",
       {kRefused, kTimeout, kTimeout, kOk}, 4, "timeout",
       "refused in cycle 1: nothing listens | timeout in cycles 2, 3: no answer in 2 × 1000 ms", 1,
       1},
      {"a tie goes to the later", {kTimeout, kRefused, kOk}, 3, "refused",
       "timeout in cycle 1: no answer in 2 × 1000 ms | refused in cycle 2: nothing listens", 1, 1},
      {"runs of cycles", {kTimeout, kTimeout, kTimeout, kOk, kTimeout}, 5, "timeout",
       "timeout in cycles 1-3, 5: no answer in 2 × 1000 ms", 1, 2},
      {"a signal is no failure of the cabinet's", {kTimeout, kStopped}, 3, "timeout",
       "timeout in cycle 1: no answer in 2 × 1000 ms | stopped in cycle 2: a signal ended the "
       "check before the cabinet answered",
       0, 0},
      {"a signal in the pause", {kOk, kOk}, 5, "stopped",
       "a signal ended the check after 2 of 5 cycles", 2, 0},
      {"settings that cannot be used", {kUnusable}, 3, "unusable",
       "unusable in cycle 1: the plug-in refused the settings", 0, 0},
      // Slow records were whole and right: any other failure comes first.
      {"a cycle without a record outweighs more slow ones", {kSlow, kSlow, kTimeout}, 3,
       "timeout",
       "slow in cycles 1, 2: the walk took 5.40 s, 6 requests at a median round trip of 0.90 s | "
       "timeout in cycle 3: no answer in 2 × 1000 ms",
       2, 0},
      {"a partial record outweighs slow ones", {kSlow, kPartial, kSlow}, 3, "partial",
       "slow in cycles 1, 3: the walk took 5.40 s, 6 requests at a median round trip of 0.90 s | "
       "partial in cycle 2: the record holds 1 of the 116 fields (1/116)",
       3, 0},
      {"a record of another cabinet, in the most cycles", {kMismatch, kPartial, kMismatch}, 3,
       "mismatch",
       "mismatch in cycles 1, 3: t1_c06 is \"B\", expected \"A\" | partial in cycle 2: the record "
       "holds 1 of the 116 fields (1/116)",
       3, 0},
      {"slow, and then stopped", {kSlow, kStopped}, 3, "slow",
       "slow in cycle 1: the walk took 5.40 s, 6 requests at a median round trip of 0.90 s | "
       "stopped in cycle 2: a signal ended the check before the cabinet answered",
       1, 0},
      // A walk's figures change from cycle to cycle; its cause does not.
      {"causes that differ in their figures alone are one", {kSlow, kOk, kSlower, kSlow}, 4,
       "slow",
       "slow in cycles 1, 3, 4, as in cycle 4: the walk took 5.40 s, 6 requests at a median "
       "round trip of 0.90 s",
       4, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Summarize needs the requested number besides the outcomes, since the outcomes alone cannot
    // show that a run ended early.
    const fchost::OverTime over = fchost::Summarize(Cycles(c.cycles), c.asked);
    EXPECT_EQ(over.verdict.word, c.verdict);
    EXPECT_EQ(over.verdict.cause, c.cause);
    EXPECT_EQ(over.verdict.unusable, c.verdict == "unusable");
    // Answered counts the cycles with a record, whatever its quality: slow, partial, slow gives 3
    // answered, although the verdict is partial.
    EXPECT_EQ(over.answered, c.answered);
    // A flap is a change between ok and anything else from one cycle to the next. Ok, timeout, ok,
    // ok has 2, while refused, timeout, timeout, ok has 1, as going from one failure to another
    // does not count. Slow, ok, slow, slow has 2 even though all four cycles published a record.
    EXPECT_EQ(over.flaps, c.flaps);
    EXPECT_EQ(over.asked, c.asked);
  }
}

TEST(FchostSiteCycles, CycleTimesByNearestRank) {
  std::vector<double> seconds;
  // Filled from 20 down to 1, so the result cannot depend on the caller having sorted the values.
  for (int i = 20; i >= 1; --i) seconds.push_back(i);
  // Nearest rank takes the value at the share times the count, rounded up: 0.5 × 20 is rank 10 and
  // 0.95 × 20 is rank 19. The answer is one of the given values and is not interpolated.
  EXPECT_EQ(fchost::Percentile(seconds, 0.5), 10);
  EXPECT_EQ(fchost::Percentile(seconds, 0.95), 19);
  EXPECT_EQ(fchost::Percentile(seconds, 1), 20);
  EXPECT_EQ(fchost::Percentile({4}, 0.95), 4);
  // No values at all give 0, so a caller needs no check of its own for an empty list.
  EXPECT_EQ(fchost::Percentile({}, 0.5), 0);
  const fchost::OverTime over = fchost::Summarize(Cycles({kOk, kOk, kOk, kOk}), 4);
  // Four cycles last 0.01 to 0.04 s. The median is rank 2, and 0.95 × 4 = 3.8 rounds up to rank 4,
  // so p95 equals the maximum here.
  EXPECT_DOUBLE_EQ(over.p50, 0.02);
  EXPECT_DOUBLE_EQ(over.p95, 0.04);
  EXPECT_DOUBLE_EQ(over.max, 0.04);
  // Three or more cycles in a row shrink to a range, as 4, 5, 6 to "4-6", but a pair such as 1, 2
  // stays written out.
  EXPECT_EQ(fchost::CycleList({1, 2, 4, 5, 6, 9}), "1, 2, 4-6, 9");
}

// Builds a cabinet that failed the second of three cycles. The result's own verdict is copied from
// the summary, so a test that replaces it leaves the summary and the cycles as they were.
fchost::CabinetResult OverTimeResult() {
  fchost::CabinetResult result;
  result.target.line = 4;
  result.target.address = "udp:127.0.0.1:16161";
  result.target.name = "hall-2";
  result.cycles = Cycles({kOk, kTimeout, kOk});
  result.overTime = fchost::Summarize(result.cycles, 3);
  result.verdict = result.overTime->verdict;
  result.fieldsRead = 116;
  result.requests = 275;
  return result;
}

TEST(FchostSiteCycles, ALineAndAJsonObjectOverSeveralCycles) {
  const fchost::CabinetResult result = OverTimeResult();
  // The 8 is the width of the name column: "hall-2" is padded to 8 characters and two spaces
  // follow. Of 0.01, 0.02 and 0.03 s, rank 2 is the median and rank 3 both p95 and maximum.
  EXPECT_EQ(fchost::SiteLine(result, 8),
            "hall-2    timeout             2/3 answered  116/116 fields  cycles p50 0.020 s, p95 "
            "0.030 s, max 0.030 s  2 flaps     275 requests  timeout in cycle 2: no answer in 2 × "
            "1000 ms");
  const Json::Value object = fc_test::ParseJson(fchost::SiteJson(result));
  EXPECT_EQ(object["answered"].asUInt(), 2u);
  EXPECT_EQ(object["cycles"].asUInt(), 3u);
  EXPECT_EQ(object["cycle_verdicts"], fc_test::ParseJson(R"(["ok","timeout","ok"])"));
  EXPECT_EQ(object["cycle_seconds"], fc_test::ParseJson("[0.010,0.020,0.030]"));
  // Compares counts only. A key added to the object but not to the key list, or the other way
  // round, makes them differ.
  EXPECT_EQ(object.getMemberNames().size(), fchost::SiteJsonKeys(true).size());
  // The CSV row has the header's columns.
  const auto commas = [](const std::string& text) {
    // Counting commas equals counting columns only while no value holds a comma inside quotes,
    // which is true of this result's cause and address.
    return std::count(text.begin(), text.end(), ',');
  };
  EXPECT_EQ(commas(fchost::SiteCsvHeader(true)), commas(fchost::SiteCsv(result)));
}

TEST(FchostSiteCycles, TheSummaryObjectAndRow) {
  fchost::CabinetResult ok = OverTimeResult();
  ok.verdict = kOk;
  // Three results against the four cabinets set below leave one not checked. The summary has to
  // derive that count, as no member passes it in.
  const std::vector<fchost::CabinetResult> results = {OverTimeResult(), ok, OverTimeResult()};
  fchost::SiteSummary summary;
  summary.cabinets = 4;
  summary.seconds = 12.5;
  summary.cycles = 3;
  summary.intervalSeconds = 0.5;
  summary.parallel = 2;
  summary.timeoutMs = 1000;
  summary.retries = 1;
  summary.checkDefaults = true;
  summary.started = "2027-01-04T10:00:00";
  summary.line = "4 cabinets: 1 ok, 2 timeout, 1 not checked, in 12.5 s";
  const Json::Value object = fc_test::ParseJson(fchost::SummaryJson(results, summary));
  // The object has "summary" as its single key, so a reader of the output can tell it from a
  // cabinet's object by that key.
  ASSERT_EQ(object.getMemberNames(), std::vector<std::string>{"summary"});
  const Json::Value& sum = object["summary"];
  EXPECT_EQ(sum["verdicts"], fc_test::ParseJson(R"({"ok":1,"timeout":2})"));
  EXPECT_EQ(sum["not_checked"].asUInt(), 1u);
  EXPECT_EQ(sum["cabinets"].asUInt(), 4u);
  EXPECT_DOUBLE_EQ(sum["interval_seconds"].asDouble(), 0.5);
  EXPECT_TRUE(sum["check_defaults"].asBool());
  EXPECT_TRUE(sum["plugin_log"].isNull());
  EXPECT_EQ(sum["started"].asString(), summary.started);
  EXPECT_EQ(sum["line"].asString(), summary.line);
  // The summary's line holds commas, so it has to be quoted to stay one field. The empty fields
  // around it keep the seconds, 12.500, in their column.
  EXPECT_EQ(fchost::SummaryCsv(summary, false),
            "summary,,,,,,\"4 cabinets: 1 ok, 2 timeout, 1 not checked, in 12.5 s\",12.500,,,,,,,,,,");
}

TEST(FchostSiteCycles, EachVerdictHasAColourOfItsOwnInTheBarAndTheTable) {
  std::set<std::string> colours;
  for (const char* word : fchost::kVerdictWords) {
    SCOPED_TRACE(word);
    const std::string colour = fchost::VerdictColour(word);
    EXPECT_EQ(colour.size(), 7u);
    // insert reports false for a colour that is already in the set, so two verdicts sharing a
    // colour fail here, under the later word.
    EXPECT_TRUE(colours.insert(colour).second) << colour;
  }
  std::vector<fchost::CabinetResult> results;
  for (const char* word : {"slow", "partial", "wrong-types"}) {
    results.push_back(OverTimeResult());
    results.back().verdict = {word, "its cause"};
  }
  fchost::SiteSummary summary;
  summary.cabinets = results.size();
  summary.cycles = 3;
  const std::string page = fchost::SitePage(results, summary);
  for (const char* word : {"slow", "partial", "wrong-types"}) {
    SCOPED_TRACE(word);
    const std::string cls = std::string("v-") + word;
    // The same class name must turn up in three places: the style rule with the colour, the piece
    // of the cycle bar and the verdict in the table. If one of them is spelled differently, that
    // element loses its colour.
    EXPECT_NE(page.find("." + cls + "{background:" + fchost::VerdictColour(word) + "}"),
              std::string::npos);
    EXPECT_NE(page.find("<span class=\"" + cls + "\" data-verdict=\"" + word + "\""),
              std::string::npos);
    EXPECT_NE(page.find("<span class=\"verdict " + cls + "\">" + word + "</span>"),
              std::string::npos);
  }
}

TEST(FchostSiteCycles, HtmlTextEscapesMarkupAndWhatIsNoUtf8) {
  struct Case {
    std::string text;
    std::string html;
  };
  // Each byte that is not part of valid UTF-8 becomes one replacement character, EF BF BD, so the
  // cut sequence E5 87 gives two. Texts with a length beside them are built by it, because a NUL
  // byte would otherwise end the literal.
  const Case cases[] = {
      {"<script>alert('x')</script>", "&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;"},
      {"a \"b\" & c", "a &quot;b&quot; &amp; c"},
      {"出线1 照明", "出线1 照明"},
      {std::string("cut \xE5\x87", 6), "cut \xEF\xBF\xBD\xEF\xBF\xBD"},
      {std::string("\xC0\xAF nul\0x", 8), "\xEF\xBF\xBD\xEF\xBF\xBD nul\xEF\xBF\xBDx"},
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate
  };
  for (const Case& c : cases) EXPECT_EQ(fchost::HtmlText(c.text), c.html) << c.text;
}

TEST(FchostSiteCycles, ThePageHoldsNoMarkupOfACabinetsOwn) {
  fchost::CabinetResult hostile = OverTimeResult();
  hostile.target.name = "<img src=x onerror=alert(1)>";
  hostile.verdict.cause = "</script><script>alert(2)</script>";
  fchost::RecordText text;
  // The text needs a field to belong to, and the first entry of the field map will do, since only
  // the value carries markup.
  text.field = &fc::kFieldMap[0];
  text.value = "\"><svg onload=alert(3)>";
  hostile.texts.push_back(text);
  fchost::SiteSummary summary;
  summary.cabinets = 1;
  summary.cycles = 3;
  summary.line = "1 cabinet: 1 timeout <b>";
  const std::string page = fchost::SitePage({hostile}, summary);
  // The pieces searched for must not be part of the page's own markup. The page ends its scripts
  // with "</script>" too, so the search includes the cabinet's "alert(2)" in front of it.
  for (const char* raw : {"<img", "alert(2)</script>", "<svg onload", "<b>"}) {
    EXPECT_EQ(page.find(raw), std::string::npos) << raw;
  }
  EXPECT_NE(page.find("&lt;img src=x onerror=alert(1)&gt;"), std::string::npos);
  EXPECT_NE(page.find("&quot;&gt;&lt;svg onload=alert(3)&gt;"), std::string::npos);
  // The page's own two scripts, and nothing it would fetch.
  std::size_t scripts = 0;
  // Counts the script tags that open anywhere in the page. The cause above holds one, so a cause
  // written unescaped would raise the count to 3.
  for (std::size_t at = page.find("<script"); at != std::string::npos;
       at = page.find("<script", at + 1)) {
    ++scripts;
  }
  EXPECT_EQ(scripts, 2u);
  for (const char* fetch : {"src=\"", "href=", "url(", "@import", "http://", "https://"}) {
    EXPECT_EQ(page.find(fetch), std::string::npos) << fetch;
  }
  // The policy forbids every source that the page does not allow explicitly, so the browser would
  // refuse a fetch even if markup slipped through.
  EXPECT_NE(page.find("Content-Security-Policy\" content=\"default-src 'none'"),
            std::string::npos);
}

}  // namespace
