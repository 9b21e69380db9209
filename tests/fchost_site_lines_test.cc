// The site check's pure parts: the targets file, the verdict from what was
// seen, and the lines made of them.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/settings_keys.h"
#include "output/site_report.h"
#include "site/site_targets.h"
#include "site/verdict.h"

namespace {

using fchost::CheckFacts;
using fchost::PortProbe;

TEST(FchostSiteLines, TargetsFileLinesCommentsAndNames) {
  const auto targets = fchost::ParseTargets(
      "# site A\n\nudp:192.0.2.10:161 feeder A1   # hall 1\n  192.0.2.11\n"
      "tcp:cab#7:161 cab#7\r\n",
      "site.txt");
  ASSERT_EQ(targets.size(), 3u);
  EXPECT_EQ(targets[0].line, 3u);
  EXPECT_EQ(targets[0].name, "feeder A1");
  EXPECT_EQ(targets[0].Label(), "feeder A1");
  EXPECT_EQ(targets[1].Label(), "192.0.2.11");
  EXPECT_EQ(targets[2].address, "tcp:cab#7:161");  // a # inside a word is no comment
  EXPECT_EQ(targets[2].name, "cab#7");
  EXPECT_TRUE(targets[2].peer.stream);
  EXPECT_THROW(fchost::ParseTargets("\n# none\n", "f"), fchost::TargetsError);
  try {
    fchost::ParseTargets("192.0.2.1\n192.0.2.1:99999\n", "f");
    FAIL();
  } catch (const fchost::TargetsError& e) {
    EXPECT_STREQ(e.what(), "f:2: 192.0.2.1:99999: port '99999' is out of range (1 to 65535)");
  }
}

CheckFacts Facts() {
  CheckFacts facts;
  facts.host = "192.0.2.7";
  facts.port = 161;
  facts.timeoutMs = 1000;
  facts.retries = 1;
  facts.user = "monitor";
  facts.level = "authPriv";
  return facts;
}

TEST(FchostSiteLines, VerdictFromWhatWasSeen) {
  struct Case {
    const char* label;
    void (*set)(CheckFacts&);
    std::string word;
    std::string cause;  // its start
    bool unusable;
  };
  const Case cases[] = {
      {"published", [](CheckFacts& f) { f.published = true; }, "ok", "", false},
      {"refused udp", [](CheckFacts& f) { f.probe = PortProbe::Outcome::kRefused; }, "refused",
       "nothing listens on UDP port 161 of 192.0.2.7", false},
      {"refused tcp",
       [](CheckFacts& f) {
         f.probe = PortProbe::Outcome::kRefused;
         f.stream = true;
       },
       "refused", "the TCP connection to 192.0.2.7 port 161 was refused", false},
      {"silent", [](CheckFacts&) {}, "timeout",
       "no answer in 2 × 1000 ms; usual causes: agent down", false},
      {"silent to the walk, answering the probe",
       [](CheckFacts& f) { f.probe = PortProbe::Outcome::kAnswered; }, "timeout",
       "no answer in 2 × 1000 ms; the agent answers a get with this community", false},
      {"silent v3",
       [](CheckFacts& f) {
         f.v3 = true;
         f.probe = PortProbe::Outcome::kAnswered;
       },
       "timeout", "no answer in 2 × 1000 ms; the agent answers engine discovery", false},
      {"unknown user", [](CheckFacts& f) { f.seen.report = "1.3.6.1.6.3.15.1.1.3.0"; },
       "unknown-user", "Unknown user name: the agent has no SNMPv3 user 'monitor'", false},
      {"wrong digest", [](CheckFacts& f) { f.seen.report = "1.3.6.1.6.3.15.1.1.5.0"; },
       "auth-failure", "Authentication failure (wrong digest)", false},
      {"decryption", [](CheckFacts& f) { f.seen.report = "1.3.6.1.6.3.15.1.1.6.0"; },
       "decryption-error", "Decryption error: the privacy passphrase", false},
      {"authorization",
       [](CheckFacts& f) {
         f.seen.answers = 1;
         f.seen.errorStatus = 16;
       },
       "agent-error", "the agent answered with error status authorizationError (16)", false},
      {"nothing of the cabinet", [](CheckFacts& f) { f.seen.answers = 1; }, "no-data",
       "the agent answered but serves none of the 116 fields", false},
      {"a walk that broke off",
       [](CheckFacts& f) {
         f.seen.answers = 3;
         f.seen.fields.set(4);
       },
       "error", "the agent answered but the walk broke off", false},
      {"unknown host", [](CheckFacts& f) { f.unresolved = "Name or service not known"; },
       "unknown-host", "the name '192.0.2.7' does not resolve (Name or service not known)", true},
      {"settings refused", [](CheckFacts& f) { f.unusable = "InitSetting refused the settings: x"; },
       "unusable", "InitSetting refused the settings: x", true},
      {"stopped", [](CheckFacts& f) { f.stopped = true; }, "stopped", "a signal ended", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    CheckFacts facts = Facts();
    c.set(facts);
    const fchost::Verdict verdict = fchost::Judge(facts);
    EXPECT_EQ(verdict.word, c.word);
    EXPECT_EQ(verdict.cause.substr(0, c.cause.size()), c.cause);
    EXPECT_EQ(verdict.unusable, c.unusable);
  }
}

fchost::CabinetResult Result(const std::string& name, const std::string& word, double seconds) {
  fchost::CabinetResult result;
  result.target.address = "udp:192.0.2.7:161";
  result.target.name = name;
  result.verdict.word = word;
  result.seconds = seconds;
  return result;
}

TEST(FchostSiteLines, CabinetLinesAndTheSummary) {
  fchost::CabinetResult ok = Result("A1", "ok", 0.0213);
  ok.fieldsRead = 116;
  ok.requests = 137;
  EXPECT_EQ(fchost::SiteLine(ok, 4), "A1    ok                0.021 s  116/116 fields   137 requests");
  fchost::CabinetResult dead = Result("", "refused", 0.0041);
  dead.verdict.cause = "nothing listens";
  dead.fieldsRead = 0;
  dead.requests = 1;
  EXPECT_EQ(fchost::SiteLine(dead, 4),
            "udp:192.0.2.7:161  refused           0.004 s    0/116 fields     1 request   "
            "nothing listens");
  dead.fieldsRead.reset();
  EXPECT_NE(fchost::SiteLine(dead, 4).find("  ?/116 fields"), std::string::npos);

  std::vector<fchost::CabinetResult> results;
  for (int i = 0; i < 15; ++i) results.push_back(Result("r", "refused", 0));
  for (int i = 0; i < 265; ++i) results.push_back(Result("o", "ok", 0));
  for (int i = 0; i < 20; ++i) results.push_back(Result("t", "timeout", 0));
  EXPECT_EQ(fchost::SummaryLine(results, 300, 2.43),
            "300 cabinets: 265 ok, 20 timeout, 15 refused, in 2.4 s");
  EXPECT_EQ(fchost::SummaryLine({Result("s", "stopped", 0)}, 3, 0.5),
            "3 cabinets: 1 stopped, 2 not checked, in 0.5 s");
  EXPECT_EQ(fchost::SummaryLine({ok}, 1, 0.04), "1 cabinet: 1 ok, in 0.0 s");
}

TEST(FchostSiteLines, UnreadSettingsKeysAndTheirNearestKnownKey) {
  struct Case {
    std::string key;
    std::string nearest;
  };
  const Case cases[] = {{"snmp_timout_ms", "snmp_timeout_ms"}, {"SNMP_RETRIES", "snmp_retries"},
                        {"usethread", "use_thread"},         {"snmp_priv_pasphrase", "snmp_priv_passphrase"},
                        {"colour", ""},                      {"snmp_timeout", "snmp_timeout_ms"}};
  for (const Case& c : cases) EXPECT_EQ(fchost::NearestKey(c.key), c.nearest) << c.key;
  Json::Value settings;
  settings["appSetting"]["community"] = "x";
  settings["appSetting"]["snmp_timout_ms"] = 300;
  settings["thresholdSetting"] = Json::objectValue;
  EXPECT_EQ(fchost::UnreadKeyWarnings(settings),
            std::vector<std::string>{"appSetting.snmp_timout_ms is not a setting the plug-in reads; "
                                     "it is ignored (did you mean snmp_timeout_ms?)"});
  settings["appSetting"] = 5;
  EXPECT_TRUE(fchost::UnreadKeyWarnings(settings).empty());
}

}  // namespace
