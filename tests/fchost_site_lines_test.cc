// The site check's pure parts: the targets file, the verdict from what was
// seen, and the lines made of them.

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <cerrno>

#include <json/reader.h>

#include "cli/settings_keys.h"
#include "output/record_texts.h"
#include "output/site_report.h"
#include "record/feedercabinet_data.h"
#include "record/field_map.h"
#include "site/number_settings.h"
#include "site/site_check.h"
#include "site/site_targets.h"
#include "site/verdict.h"

namespace {

using fchost::CheckFacts;
using fchost::PortProbe;

// Targets are read from one string, so the line numbers asserted here are those an operator would
// count in an editor. The last line ends in CR LF and its name must come out as cab#7, without the
// CR.
TEST(FchostSiteLines, TargetsFileLinesCommentsAndNames) {
  const auto targets = fchost::ParseTargets(
      "# site A\n\nudp:192.0.2.10:161 feeder A1   # hall 1\n  192.0.2.11\n"
      "tcp:cab#7:161 cab#7\r\n",
      "site.txt");
  ASSERT_EQ(targets.size(), 3u);
  EXPECT_EQ(targets[0].line, 3u);
  EXPECT_EQ(targets[0].name, "feeder A1");
  // Label() gives the name where there is one and the address as typed where there is none, as the
  // next target shows.
  EXPECT_EQ(targets[0].Label(), "feeder A1");
  EXPECT_EQ(targets[1].Label(), "192.0.2.11");
  EXPECT_EQ(targets[2].address, "tcp:cab#7:161");  // a # inside a word is no comment
  EXPECT_EQ(targets[2].name, "cab#7");
  // The tcp: prefix is what sets peer.stream; the address keeps the prefix as written.
  EXPECT_TRUE(targets[2].peer.stream);
  // A file holding nothing but blank lines and comments throws instead of giving an empty list.
  EXPECT_THROW(fchost::ParseTargets("\n# none\n", "f"), fchost::TargetsError);
  try {
    fchost::ParseTargets("192.0.2.1\n192.0.2.1:99999\n", "f");
    // Reached only if nothing was thrown. Without it a parser that accepted port 99999 would pass
    // this test.
    FAIL();
  } catch (const fchost::TargetsError& e) {
    // The message is built as file, line, the address as typed, then the reason. The good first
    // line does not appear in it.
    EXPECT_STREQ(e.what(), "f:2: 192.0.2.1:99999: port '99999' is out of range (1 to 65535)");
  }
}

// Duplicates are found by comparing what each address reaches, not how it is spelled. The lookup
// is passed in as a function, so the test needs no name server and the answers are fixed.
TEST(FchostSiteLines, OneCabinetUnderTwoSpellingsIsABadLine) {
  // What each spelling reaches, as the resolver would say it.
  const fchost::EndpointOf endpoint = [](const fchost::PeerAddress& peer) -> std::string {
    // An empty string means the name did not resolve. Two such peers must not count as the same
    // endpoint, or any two unknown hosts would be duplicates of each other.
    if (peer.host == "nowhere.invalid") return "";
    const bool loopback = peer.host == "localhost" || peer.host == "::ffff:127.0.0.1";
    return std::string(peer.stream ? "TCP " : "UDP ") + (loopback ? "127.0.0.1" : peer.host) +
           " port " + std::to_string(peer.port);
  };
  struct Case {
    std::string text;
    std::string faults;  // empty: a usable file
  };
  const Case cases[] = {
      {"udp:127.0.0.1:161\n127.0.0.1\nlocalhost:161 hall\n",
       "f:2: 127.0.0.1 is already the cabinet of line 1 (udp:127.0.0.1:161; both reach UDP "
       "127.0.0.1 port 161)\nf:3: localhost:161 is already the cabinet of line 1 "
       "(udp:127.0.0.1:161; both reach UDP 127.0.0.1 port 161)"},
      {"udp6:[::ffff:127.0.0.1]:161\n127.0.0.1\n",
       "f:2: 127.0.0.1 is already the cabinet of line 1 (udp6:[::ffff:127.0.0.1]:161; both reach "
       "UDP 127.0.0.1 port 161)"},
      // Another transport or port is another agent.
      {"udp:127.0.0.1:161\ntcp:127.0.0.1:161\n127.0.0.1:162\n", ""},
      // A name that does not resolve is its cabinet's verdict; only its
      // own spelling again is a bad line.
      {"nowhere.invalid\nnowhere.invalid:161\n", ""},
      {"nowhere.invalid\nnowhere.invalid\n",
       "f:2: nowhere.invalid is already the cabinet of line 1"},
  };
  // Each case ends in one of the two comparisons: a return demands that no fault was expected, a
  // throw demands the whole text. A case that goes the wrong way therefore fails in either branch.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      fchost::ParseTargets(c.text, "f", endpoint);
      EXPECT_EQ(c.faults, "");
    } catch (const fchost::TargetsError& e) {
      EXPECT_EQ(e.what(), c.faults);
    }
  }
}

// Words of the form field=text are taken out of the name and become expectations on the record.
// The second half checks that one bad line does not hide the faults of later lines.
TEST(FchostSiteLines, ExpectationsOfTheRecordsTextsAndEveryBadLineAtOnce) {
  const auto targets = fchost::ParseTargets(
      "192.0.2.10 hall 2 t1_c06=FC7 t2_c02=\"Hall #2 \\\"north\\\"\"  # the note\n"
      "192.0.2.11 a=b\n",
      "site.txt");
  ASSERT_EQ(targets.size(), 2u);
  // Only the words before the expectations are left as the name; neither the field=text words nor
  // the trailing comment belong to it.
  EXPECT_EQ(targets[0].name, "hall 2");
  ASSERT_EQ(targets[0].expect.size(), 2u);
  EXPECT_STREQ(targets[0].expect[0].field->name, "t1_c06");
  EXPECT_EQ(targets[0].expect[0].text, "FC7");
  // Inside double quotes a space and a # are plain text and \" stands for a quote, so the comment
  // starts only at the # after the closing quote.
  EXPECT_EQ(targets[0].expect[1].text, "Hall #2 \"north\"");
  EXPECT_EQ(targets[1].name, "a=b");  // no field's name: part of the name
  try {
    fchost::ParseTargets("192.0.2.1 t1_c99=x\n192.0.2.2 ok\n192.0.2.3:0\n192.0.2.2\n"
                         "192.0.2.4 t1_c07=5\n192.0.2.5 t1_c06=\"open\n",
                         "f");
    FAIL();
  } catch (const fchost::TargetsError& e) {
    const std::string what = e.what();
    EXPECT_EQ(what.substr(0, what.find('\n')),
              "f:1: the record has no field 't1_c99' (its texts: t1_c05, t1_c06, t1_c51, t1_c53, "
              "t1_c56, t2_c02)");
    // The leading newline in each search string pins the fault to the start of its own line in the
    // message.
    EXPECT_NE(what.find("\nf:3: 192.0.2.3:0: port '0' is out of range"), std::string::npos);
    EXPECT_NE(what.find("\nf:4: 192.0.2.2 is already the cabinet of line 2"), std::string::npos);
    EXPECT_NE(what.find("\nf:5: t1_c07 is a float field"), std::string::npos);
    EXPECT_NE(what.find("\nf:6: a double quote that is not closed"), std::string::npos);
  }
}

// A record whose text `name` holds `bytes` (at most 47 of them, as the
// plug-in stores a text).
std::vector<unsigned char> RecordWith(const char* name, const std::string& bytes) {
  // Zero-filled at the full size of the struct, so the text put in below is followed by a zero
  // byte and the other texts read as empty. A name that is not in the map leaves the record all
  // zero without an error.
  std::vector<unsigned char> record(sizeof(feedercabinet_Data_t), 0);
  for (const fc::FieldEntry& field : fc::kFieldMap) {
    if (std::string(field.name) == name) {
      std::copy(bytes.begin(), bytes.begin() + std::min<std::size_t>(bytes.size(), 47),
                record.begin() + static_cast<std::ptrdiff_t>(field.offset));
    }
  }
  return record;
}

const fchost::RecordText& TextNamed(const std::vector<fchost::RecordText>& texts,
                                    const char* name) {
  // The result refers into the vector passed in, so that vector must outlive its use. A temporary
  // is fine only within the same full expression.
  for (const auto& text : texts) {
    if (std::string(text.field->name) == name) return text;
  }
  // Static, because the function returns a reference and a plain local would be gone by the time
  // the caller reads it.
  static const fchost::RecordText none;
  return none;
}

// A text counts as cut on either of two signs: its bytes end inside a character, or the length
// sent was greater than what the record holds.
TEST(FchostSiteLines, ACutTextSaysSoAndEndsAtACharacter) {
  // 45 bytes, then a three-byte character: the record's 47 bytes end in it.
  const std::string sent = std::string(45, 'a') + "\xe7\x85\xa7" + "x";
  // All zero here, so the cut found in the first record can come only from its broken last
  // character. 45 + 3 + 1 bytes were sent and 47 kept, which leaves two of the three bytes of the
  // character; the value drops both and ends after 45.
  fchost::SentLengths lengths{};
  const auto texts = fchost::RecordTexts(RecordWith("t1_c06", sent), lengths);
  ASSERT_EQ(texts.size(), 6u);
  EXPECT_TRUE(TextNamed(texts, "t1_c06").cut);
  EXPECT_EQ(TextNamed(texts, "t1_c06").value, std::string(45, 'a'));
  EXPECT_FALSE(TextNamed(texts, "t1_c05").cut);
  // 47 whole characters: cut only if the cabinet sent more.
  const std::string exact(47, 'b');
  EXPECT_FALSE(TextNamed(fchost::RecordTexts(RecordWith("t1_c06", exact), lengths), "t1_c06").cut);
  // The lengths are indexed like the field map, so the slot has to be looked up by name. 52 sent
  // against 47 held makes the same bytes count as cut.
  for (std::size_t i = 0; i < fc::kFieldMap.size(); ++i) {
    if (std::string(fc::kFieldMap[i].name) == "t1_c06") lengths[i] = 52;
  }
  // Kept in a variable because TextNamed returns a reference into it and the checks further down
  // use it again.
  const auto sentMore = fchost::RecordTexts(RecordWith("t1_c06", exact), lengths);
  EXPECT_TRUE(TextNamed(sentMore, "t1_c06").cut);
  EXPECT_EQ(TextNamed(sentMore, "t1_c06").value, exact);
  // Counts the bytes of an unfinished UTF-8 character at the end. \xf0 opens a four-byte
  // character, so three bytes present give 3 and all four give 0; \xc3 opens a two-byte one and
  // stands alone, giving 1.
  EXPECT_EQ(fchost::IncompleteTail("ab\xf0\x9f\x98"), 3u);
  EXPECT_EQ(fchost::IncompleteTail("ab\xf0\x9f\x98\x80"), 0u);
  EXPECT_EQ(fchost::IncompleteTail("ab\xc3"), 1u);

  // The record cut what the operator expects: it matches what it holds.
  std::vector<fchost::Expectation> expect = {{TextNamed(sentMore, "t1_c06").field, exact + "ccccc"}};
  // The expected text is 47 + 5 = 52 bytes and the record holds the first 47. Since the text is
  // marked cut, agreement on those is a match; otherwise a long text could never be expected.
  EXPECT_EQ(fchost::Mismatch(expect, sentMore), "");
  expect[0].text = "other";
  EXPECT_EQ(fchost::Mismatch(expect, sentMore),
            "t1_c06 is \"" + exact + "\" (cut), expected \"other\"");
}

// Settings may arrive as numbers, strings or booleans and far outside the range of a long. The
// values checked are the ones the session ends up with after limits and defaults.
TEST(FchostSiteLines, NumberSettingsAreReadAsThePluginReadsThemWithoutOverflow) {
  // The inputs are Json::Value so that one table can mix these types.
  struct Case {
    Json::Value timeout;
    Json::Value retries;
    long timeoutMs;
    long retriesRead;
  };
  // Above the limit gives the limit: 1e308 becomes 86400000 or 100. Below the range gives the
  // default: -5 becomes 10000 and "-1e308" becomes 1. Fractions are cut, "2.9" to 2, but a
  // time-out of 0.5 becomes 1 and not 0. Strings are read up to the first character that does not
  // fit, so " 250ms" is 250, while "0x10", "nan" and "inf" read as 0, which is below the
  // time-out's range but allowed for retries.
  const Case cases[] = {
      {1e308, 1e308, 86400000, 100},  {"1e308", "-1e308", 86400000, 1},
      {-5, 0, 10000, 0},              {0.5, "2.9", 1, 2},
      {"nan", "inf", 10000, 0},       {" 250ms", "+3", 250, 3},
      {"0x10", true, 10000, 0},
  };
  for (const Case& c : cases) {
    Json::Value settings;
    settings["appSetting"]["snmp_timeout_ms"] = c.timeout;
    settings["appSetting"]["snmp_retries"] = c.retries;
    const CheckFacts facts = fchost::SessionFacts(settings);
    EXPECT_EQ(facts.timeoutMs, c.timeoutMs) << c.timeout.toStyledString();
    EXPECT_EQ(facts.retries, c.retriesRead) << c.retries.toStyledString();
  }
  // Three settings are off and one is within its range. Only the three may warn, and each warning
  // tells both what was written and what value is used instead.
  Json::Value settings;
  settings["appSetting"]["snmp_timeout_ms"] = 1e308;
  settings["appSetting"]["snmp_retries"] = "many";
  settings["appSetting"]["snmp_non_repeaters"] = -1;
  settings["appSetting"]["snmp_max_repetitions"] = 50;
  EXPECT_EQ(fchost::NumberSettingWarnings(settings),
            (std::vector<std::string>{
                "appSetting.snmp_timeout_ms is 1e+308, above its limit: the plug-in takes "
                "86400000 (1 to 86400000)",
                "appSetting.snmp_retries is 'many', no decimal number: the plug-in reads 0 and "
                "takes 0 (0 to 100)",
                "appSetting.snmp_non_repeaters is -1, below its range: the plug-in keeps its "
                "default 1 (0 to 1)"}));
}

// The common starting point: nothing published, nothing seen, no probe result. One retry means two
// sends, which is why the time-out causes below read "2 × 1000 ms".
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

// Each case changes only the facts it names and states the verdict they lead to. Many cases differ
// from a neighbour by a single fact, so together they also fix which fact wins when several are
// present.
TEST(FchostSiteLines, VerdictFromWhatWasSeen) {
  // The setter is a plain function pointer, so the lambdas in the table cannot capture anything.
  // The cause is compared only as a prefix; an empty one checks nothing about the text.
  struct Case {
    const char* label;
    void (*set)(CheckFacts&);
    std::string word;
    std::string cause;  // its start
    bool unusable;
  };
  const Case cases[] = {
      {"published",
       [](CheckFacts& f) {
         f.published = true;
         f.seen.fields.set();
       },
       "ok", "", false},
      {"a record of one field",
       [](CheckFacts& f) {
         f.published = true;
         // One field came, so 115 are missing: three are named and 112 are counted.
         f.seen.fields.set(0);
       },
       "partial", "the record holds 1 of the 116 fields (1/116); none came for t1_c03, t1_c05, "
       "t1_c06 and 112 more, which keep the values they had (0 at first): the agent serves other "
       "rows", false},
      {"a slow walk",
       [](CheckFacts& f) {
         f.published = true;
         f.seen.fields.set();
         // 193700 ms is printed as 193.7 s. The round trips are out of order on purpose: the
         // median of 1390, 1420 and 1410 is 1410, printed as 1.41 s, while the middle entry of the
         // unsorted list would be 1420.
         f.seen.requests = 137;
         f.seen.spanMs = 193700;
         f.seen.roundTrips = {1390, 1420, 1410};
       },
       "slow", "the walk took 193.7 s, 137 requests at a median round trip of 1.41 s: longer than "
       "the 5 s the device pauses between cycles", false},
      {"answers near the time-out",
       [](CheckFacts& f) {
         f.published = true;
         f.seen.fields.set();
         // 1.8 s is well within the 5 s pause, so this walk is slow for the other reason alone: a
         // median of 600 ms is at least half of the 1000 ms time-out.
         f.seen.requests = 3;
         f.seen.spanMs = 1800;
         f.seen.roundTrips = {600, 600, 600};
       },
       "slow", "the walk took 1.80 s, 3 requests at a median round trip of 0.60 s: half the 1000 "
       "ms time-out or more", false},
      {"silence in the middle of the walk",
       [](CheckFacts& f) {
         // Answers came first and then two sends went unanswered, so the verdict is a time-out in
         // the middle of the walk. The later case with the same answers and field but no
         // unanswered send is "error".
         f.seen.answers = 3;
         f.seen.fields.set(4);
         f.seen.unanswered = 2;
       },
       "timeout", "no answer in 2 × 1000 ms after 3 answers: the agent stopped answering in the "
       "middle of the walk", false},
      {"answers later than the time-out",
       [](CheckFacts& f) {
         f.seen.answers = 2;
         f.seen.fields.set(4);
         // The round trips lie above the 1000 ms time-out, so the agent does answer, only too
         // late. That turns the cause from an agent that stopped into a time-out that is too
         // short.
         f.seen.lastUnanswered = true;
         f.seen.roundTrips = {1500, 1510};
       },
       "timeout", "no answer in 2 × 1000 ms after 2 answers: its answers come after a median "
       "round trip of 1.51 s, later than the 1000 ms time-out", false},
      {"types the map does not take",
       [](CheckFacts& f) {
         f.seen.answers = 117;
         // All fields are refused, texts for one type and floats for another, so the cause must
         // form two groups. 110 floats and 6 texts make up the 116; each group names three fields
         // and counts the rest, 107 and 3.
         for (std::size_t i = 0; i < fc::kFieldCount; ++i) {
           f.seen.refused.set(i);
           f.seen.refusedTypes[i] = fc::kFieldMap[i].kind == fc::FieldKind::kText ? 0x02 : 0x40;
         }
       },
       "wrong-types", "the agent serves 116 of the 116 fields, but with types the map does not "
       "take for them: IpAddress for 110 float fields (t1_c02, t1_c03, t1_c07 and 107 more), "
       "INTEGER for 6 text fields (t1_c05, t1_c06, t1_c51 and 3 more); a float field takes", false},
      {"bytes that are no SNMP",
       [](CheckFacts& f) {
         f.stream = true;
         f.probe = PortProbe::Outcome::kAnswered;
         // Bytes that are no SNMP decide the verdict even though the probe counts as answered. The
         // next case has the same facts without the bytes and is a time-out.
         f.seen.notSnmpBytes = 12;
       },
       "not-snmp", "192.0.2.7 port 161 sent 12 bytes over TCP that are no SNMP message", false},
      {"a TCP connection accepted, then silence",
       [](CheckFacts& f) {
         f.stream = true;
         f.probe = PortProbe::Outcome::kAnswered;
       },
       "timeout", "no answer in 2 × 1000 ms; the TCP connection was accepted but nothing came "
       "back", false},
      {"an agent that stopped answering the probe too",
       [](CheckFacts& f) {
         f.probe = PortProbe::Outcome::kAnswered;
         // answersNow has three states. False means the agent was asked again and kept silent,
         // true that it replied; left unset, as in the silent cases further down, the cause rests
         // on the first probe alone.
         f.answersNow = false;
       },
       "timeout", "no answer in 2 × 1000 ms; the agent answered fchost's get as the check began, "
       "then stopped answering", false},
      {"an SNMPv3 agent that stopped answering",
       [](CheckFacts& f) {
         // With v3 the probe is an engine discovery and not a get with a community, so the cause
         // has to name the discovery.
         f.v3 = true;
         f.probe = PortProbe::Outcome::kAnswered;
         f.answersNow = false;
       },
       "timeout", "no answer in 2 × 1000 ms; the agent answered fchost's engine discovery as the "
       "check began, then stopped answering", false},
      {"an SNMPv3 agent that still answers discovery",
       [](CheckFacts& f) {
         f.v3 = true;
         f.probe = PortProbe::Outcome::kAnswered;
         f.answersNow = true;
       },
       "timeout", "no answer in 2 × 1000 ms; the agent answers engine discovery but not the walk",
       false},
      {"refused udp", [](CheckFacts& f) { f.probe = PortProbe::Outcome::kRefused; }, "refused",
       "nothing listens on UDP port 161 of 192.0.2.7", false},
      {"refused tcp",
       [](CheckFacts& f) {
         f.probe = PortProbe::Outcome::kRefused;
         // The outcome is the same as for UDP; stream alone changes the wording, since over TCP it
         // is the connection that was refused.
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
         // The error status has to be looked at before the fields: the next case also has one
         // answer and no fields but no status, and that one is "no-data".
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
       "unknown-host", "the name '192.0.2.7' does not resolve (Name or service not known)", false},
      {"no route",
       [](CheckFacts& f) {
         f.probe = PortProbe::Outcome::kUnreachable;
         // The outcome is kUnreachable both here and in the host-unreachable case; only the errno
         // tells the two verdicts apart. The same errno seen on the device's own send leads to the
         // same verdict without any probe.
         f.probeError = ENETUNREACH;
       },
       "no-route", "this host has no route to 192.0.2.7 (Network is unreachable)", false},
      {"no route, seen on the device's send", [](CheckFacts& f) { f.seen.sendError = ENETUNREACH; },
       "no-route", "this host has no route to 192.0.2.7 (Network is unreachable)", false},
      {"host unreachable",
       [](CheckFacts& f) {
         f.probe = PortProbe::Outcome::kUnreachable;
         f.probeError = EHOSTUNREACH;
       },
       "host-unreachable", "192.0.2.7 cannot be reached (No route to host)", false},
      {"handshake unanswered",
       [](CheckFacts& f) {
         f.stream = true;
         f.probe = PortProbe::Outcome::kNoHandshake;
       },
       "connect-timeout", "the TCP connect to 192.0.2.7 port 161 timed out", false},
      {"another record than expected",
       [](CheckFacts& f) {
         f.published = true;
         // A mismatch wins over the state of the record: no field bit is set here, yet the verdict
         // is not about missing fields.
         f.mismatch = "t1_c06 is \"B\", expected \"A\"";
       },
       "mismatch", "t1_c06 is \"B\", expected \"A\"", false},
      {"settings refused", [](CheckFacts& f) { f.unusable = "InitSetting refused the settings: x"; },
       "unusable", "InitSetting refused the settings: x", true},
      {"stopped", [](CheckFacts& f) { f.stopped = true; }, "stopped", "a signal ended", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Built anew for each case, so no fact set by one case reaches the next.
    CheckFacts facts = Facts();
    c.set(facts);
    const fchost::Verdict verdict = fchost::Judge(facts);
    EXPECT_EQ(verdict.word, c.word);
    // Every word has its place in the page, the guide and the manual.
    EXPECT_NE(std::find(std::begin(fchost::kVerdictWords), std::end(fchost::kVerdictWords),
                        verdict.word),
              std::end(fchost::kVerdictWords));
    EXPECT_EQ(verdict.cause.substr(0, c.cause.size()), c.cause);
    EXPECT_EQ(verdict.unusable, c.unusable);
    // A connect that timed out never got as far as SNMP, so its cause must not send the operator
    // looking at the community.
    EXPECT_EQ(verdict.word == "connect-timeout" && verdict.cause.find("community") != std::string::npos,
              false);
  }
}

// Only a probe answered and a walk answered by nothing wants the agent
// asked again.
TEST(FchostSiteLines, AnAgentIsAskedAgainOnlyAfterAnAnsweredProbeAndASilentWalk) {
  // Starts from facts that do not want a second question, adds the answered probe that does, and
  // then shows that each of four further facts takes the wish away again.
  CheckFacts facts = Facts();
  EXPECT_FALSE(fchost::WantsRecheck(facts));
  facts.probe = PortProbe::Outcome::kAnswered;
  EXPECT_TRUE(fchost::WantsRecheck(facts));
  // The unary plus turns each lambda into a plain function pointer; without it the list would hold
  // four different types and not compile.
  for (void (*set)(CheckFacts&) : {
           +[](CheckFacts& f) { f.answersNow = true; },
           +[](CheckFacts& f) { f.stream = true; },
           +[](CheckFacts& f) { f.seen.answers = 2; },
           +[](CheckFacts& f) { f.published = true; },
       }) {
    CheckFacts changed = facts;
    set(changed);
    EXPECT_FALSE(fchost::WantsRecheck(changed));
  }
}

// Sets only what the callers vary. The target's line stays 0 and the count of fields read stays
// unset unless a test fills them in.
fchost::CabinetResult Result(const std::string& name, const std::string& word, double seconds) {
  fchost::CabinetResult result;
  result.target.address = "udp:192.0.2.7:161";
  result.target.name = name;
  result.verdict.word = word;
  result.seconds = seconds;
  return result;
}

// One good and one failed cabinet go through the text, JSON and CSV forms in turn. Both are
// changed along the way, so the order of the steps matters.
TEST(FchostSiteLines, CabinetLinesAndTheSummary) {
  fchost::CabinetResult ok = Result("A1", "ok", 0.0213);
  ok.fieldsRead = 116;
  ok.requests = 137;
  // The 4 is the width of the name column: A1 is padded to four characters and two blanks follow.
  // 0.0213 s is printed with three decimals.
  EXPECT_EQ(fchost::SiteLine(ok, 4), "A1    ok                0.021 s  116/116 fields   137 requests");
  fchost::CabinetResult dead = Result("", "refused", 0.0041);
  dead.verdict.cause = "nothing listens";
  dead.fieldsRead = 0;
  dead.requests = 1;
  // A label longer than the column is not cut but pushes the rest of the line to the right. A
  // single request is written in the singular, padded to keep the columns.
  EXPECT_EQ(fchost::SiteLine(dead, 4),
            "udp:192.0.2.7:161  refused           0.004 s    0/116 fields     1 request   "
            "nothing listens");
  // An unset count prints as "?", which is different from the 0 above: not known, as against known
  // to be none.
  dead.fieldsRead.reset();
  EXPECT_NE(fchost::SiteLine(dead, 4).find("  ?/116 fields"), std::string::npos);
  // For an encrypted session the word takes the place of the field count altogether.
  dead.encrypted = true;
  EXPECT_NE(fchost::SiteLine(dead, 4).find(" s       encrypted     1 request"), std::string::npos)
      << fchost::SiteLine(dead, 4);
  ok.texts = fchost::RecordTexts(RecordWith("t1_c06", "FC\"7"), fchost::SentLengths{});
  EXPECT_NE(fchost::SiteLine(ok, 4).find("137 requests  t1_c05=\"\" t1_c06=\"FC\\\"7\" t1_c51=\"\""),
            std::string::npos)
      << fchost::SiteLine(ok, 4);

  // JSON and CSV: the same columns, JSON with the names and alarms besides.
  ok.target.line = 3;
  ok.target.dataId = 12;
  const std::string json = fchost::SiteJson(ok);
  Json::Value object;
  std::string errors;
  const std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
  // An assertion and not an expectation, since the checks below read the parsed object.
  ASSERT_TRUE(reader->parse(json.data(), json.data() + json.size(), &object, &errors)) << json;
  // Equal counts together with every key being present mean that the object has exactly these keys
  // and no others.
  EXPECT_EQ(object.getMemberNames().size(), fchost::SiteJsonKeys().size());
  for (const std::string& key : fchost::SiteJsonKeys()) EXPECT_TRUE(object.isMember(key));
  EXPECT_EQ(object["t1_c06"].asString(), "FC\"7");
  EXPECT_TRUE(object["cut"].isArray());
  EXPECT_EQ(object["data_id"].asUInt(), 12u);
  EXPECT_EQ(fchost::SiteCsvHeader(),
            "cabinet,address,name,line,data_id,verdict,cause,seconds,fields,encrypted,requests,t1_c05,"
            "t1_c06,t1_c51,t1_c53,t1_c56,t2_c02,cut");
  // CSV doubles a quote inside a text and puts the text in quotes, unlike the backslash of the
  // line and JSON forms. Texts that are empty leave empty columns.
  EXPECT_EQ(fchost::SiteCsv(ok), "A1,udp:192.0.2.7:161,A1,3,12,ok,,0.021,116,false,137,,\"FC\"\"7\",,,,,");
  // With no name, the cabinet column falls back to the address and the name column stays empty.
  // The unset field count is an empty column and not a 0.
  EXPECT_EQ(fchost::SiteCsv(dead),
            "udp:192.0.2.7:161,udp:192.0.2.7:161,,0,0,refused,nothing listens,0.004,,true,1,,,,,,,");

  std::vector<fchost::CabinetResult> results;
  // Added as refused, ok, timeout, but the summary lists ok, then 20 timeouts, then 15 refused, so
  // its order does not come from the order of the results.
  for (int i = 0; i < 15; ++i) results.push_back(Result("r", "refused", 0));
  for (int i = 0; i < 265; ++i) results.push_back(Result("o", "ok", 0));
  for (int i = 0; i < 20; ++i) results.push_back(Result("t", "timeout", 0));
  EXPECT_EQ(fchost::SummaryLine(results, 300, 2.43),
            "300 cabinets: 265 ok, 20 timeout, 15 refused, in 2.4 s");
  // The second argument is the number of targets. Three targets with one result leave two that
  // were not checked.
  EXPECT_EQ(fchost::SummaryLine({Result("s", "stopped", 0)}, 3, 0.5),
            "3 cabinets: 1 stopped, 2 not checked, in 0.5 s");
  EXPECT_EQ(fchost::SummaryLine({ok}, 1, 0.04), "1 cabinet: 1 ok, in 0.0 s");
}

// Results come in as cabinets finish, while the report must follow the targets file so that the
// operator can go down both together.
TEST(FchostSiteLines, FailuresGroupedByCauseInTheTargetsFilesOrder) {
  std::vector<fchost::CabinetResult> results;
  const auto add = [&results](std::size_t line, const std::string& name, const std::string& word,
                              const std::string& cause) {
    fchost::CabinetResult result = Result(name, word, 0);
    result.target.line = line;
    result.target.address = "udp:192.0.2." + std::to_string(line) + ":161";
    result.verdict.cause = cause;
    results.push_back(result);
  };
  // In finishing order.
  add(4, "d", "refused", "nothing listens on 4");
  add(3, "c", "timeout", "no answer");
  add(1, "a", "ok", "");
  add(2, "b", "refused", "nothing listens on 2");
  add(5, "", "timeout", "no answer");
  // Copies the target of the first result and then changes line and name only, so the address in
  // the last expected line is still the one ending in .4.
  results.push_back(fchost::NotChecked(results[0].target));
  results.back().target.line = 6;
  results.back().target.name = "f";
  EXPECT_EQ(fchost::FailureReport(results),
            (std::vector<std::string>{
                "failures by cause, in the targets file's order:",
                "refused, 2 cabinets:",
                "  b                  udp:192.0.2.2:161  (line 2): nothing listens on 2",
                "  d                  udp:192.0.2.4:161  (line 4): nothing listens on 4",
                "timeout, 2 cabinets: no answer",
                "  c                  udp:192.0.2.3:161  (line 3)",
                "  udp:192.0.2.5:161  (line 5)",
                "not-checked, 1 cabinet: a signal ended the site check before this cabinet's turn",
                "  f                  udp:192.0.2.4:161  (line 6)",
            }));
  // results[2] is the ok cabinet. With no failure there is no heading either.
  EXPECT_TRUE(fchost::FailureReport({results[2]}).empty());
}

TEST(FchostSiteLines, UnreadSettingsKeysAndTheirNearestKnownKey) {
  struct Case {
    std::string key;
    std::string nearest;
  };
  // The match bears a missing letter, other case, a left-out underscore and a missing ending such
  // as _ms. A word that is close to nothing, like colour, gives an empty string, so no misleading
  // hint is made.
  const Case cases[] = {{"snmp_timout_ms", "snmp_timeout_ms"}, {"SNMP_RETRIES", "snmp_retries"},
                        {"usethread", "use_thread"},         {"snmp_priv_pasphrase", "snmp_priv_passphrase"},
                        {"colour", ""},                      {"snmp_timeout", "snmp_timeout_ms"}};
  for (const Case& c : cases) EXPECT_EQ(fchost::NearestKey(c.key), c.nearest) << c.key;
  Json::Value settings;
  settings["appSetting"]["community"] = "x";
  settings["appSetting"]["snmp_timout_ms"] = 300;
  settings["thresholdSetting"] = Json::objectValue;
  // Only the misspelled key warns; community is a key that is read, and the thresholdSetting
  // object raises no warning.
  EXPECT_EQ(fchost::UnreadKeyWarnings(settings),
            std::vector<std::string>{"appSetting.snmp_timout_ms is not a setting the plug-in reads; "
                                     "it is ignored (did you mean snmp_timeout_ms?)"});
  // An appSetting that is no object has no keys to go through, and the check must return nothing
  // for it instead of failing.
  settings["appSetting"] = 5;
  EXPECT_TRUE(fchost::UnreadKeyWarnings(settings).empty());
}

}  // namespace
