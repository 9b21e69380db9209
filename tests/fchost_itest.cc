// fchost end to end: the built program, the built plug-in and a real snmpd.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/value.h>

#include "record/feedercabinet_data.h"
#include "record/field_map.h"
#include "sim/cabinet_profile.h"
#include "sim/loopback_udp.h"
#include "sim/snmp_get.h"
#include "support/device_support.h"
#include "support/fchost_run.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using fc_test::FchostRun;
using fc_test::Lines;
using fc_test::ParseJson;
using fc_test::ReadFile;
using fc_test::WriteFile;

// fchost writes valid UTF-8 as it is and every other byte as U+DCxx; the
// JSON reader hands such a code point back as three UTF-8 bytes.
std::string BytesOfJsonText(const std::string& utf8) {
  // Valid text passes through byte by byte; a three-byte group that stands for U+DCxx is folded
  // back into the one byte it came from, so the result can be compared with what the cabinet sent.
  std::string bytes;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const unsigned char lead = static_cast<unsigned char>(utf8[i]);
    // UTF-8 writes U+DC00 to U+DFFF as 0xed, a byte from 0xb0 to 0xbf, and one more byte. Ordinary
    // characters with lead 0xed have a second byte below 0xa0 and fall to the else branch. The
    // length test comes first, so a group cut off at the end is not read past the string.
    if (lead == 0xed && i + 2 < utf8.size() &&
        (static_cast<unsigned char>(utf8[i + 1]) & 0xf0) == 0xb0) {
      // The lead gives 0xd000 and the two bytes after it six bits each. Byte 0xff, for one,
      // arrives as ed b3 bf: 0xd000 | 0xcc0 | 0x3f is 0xdcff, whose low eight bits are 0xff again.
      const unsigned point = 0xd000 | ((utf8[i + 1] & 0x3f) << 6) | (utf8[i + 2] & 0x3f);
      // A byte below 0x80 is valid UTF-8 by itself and needs no such code point, so the lowest one
      // to expect is 0x80, as U+DC80.
      EXPECT_GE(point, 0xdc80u);
      bytes += static_cast<char>(point & 0xff);
      // The loop's own step passes the lead byte; these two pass the rest of the group.
      i += 2;
    } else {
      bytes += static_cast<char>(lead);
    }
  }
  return bytes;
}

// Signal 0 delivers nothing and only asks whether the pid exists. A refusal for lack of permission
// still means a process is there, so ESRCH alone counts as gone. An ended child that nobody has
// waited for still exists for kill(), so false also means it was reaped.
bool Alive(pid_t pid) { return ::kill(pid, 0) == 0 || errno != ESRCH; }

// The snmpd pid that fchost announces for its simulated cabinet.
std::optional<pid_t> SimulatedPid(const std::string& out) {
  // The marker searched for is 11 characters long, hence the offset below; atoi then reads the
  // digits and stops at the first character that is none.
  const auto at = out.find("(snmpd pid ");
  if (at == std::string::npos) return std::nullopt;
  return static_cast<pid_t>(std::atoi(out.c_str() + at + 11));
}

// The JSON reader keeps numbers as doubles. Narrowing makes them comparable with the record's
// floats: 0.1 as a double is not equal to 0.1f, but the narrowed one is.
float JsonFloat(const Json::Value& value) { return static_cast<float>(value.asDouble()); }

// With no --address, fchost starts and walks its own simulated cabinet. One cycle's record is then
// followed through each output: the JSON line, the printed table, the raw history and the log of
// host calls.
TEST(Fchost, RecordsEqualTheSimulatedCabinetFieldByField) {
  FchostRun run;
  // The community is given openly so that the events file can be searched for it further down.
  ASSERT_EQ(run.Run({"--data-id", "77", "--records", "records.jsonl", "--history", "history.bin",
                     "--events", "events.jsonl", "--community", "Vantor57"}),
            0)
      << run.Err();
  const auto lines = Lines(ReadFile(run.Path("records.jsonl")));
  ASSERT_EQ(lines.size(), 1u);
  const Json::Value record = ParseJson(lines[0]);
  // data_id, sample_time, duration_ms, requests, cut, names, alarms, cleared,
  // reports and the fields.
  EXPECT_EQ(record.size(), 9u + fc::kFieldCount);
  EXPECT_EQ(record["names"], Json::Value(Json::objectValue));  // no model file here
  EXPECT_EQ(record["requests"].asUInt(), 137u);  // the default shape: one variable a request
  EXPECT_GT(record["duration_ms"].asDouble(), 0.0);
  EXPECT_EQ(record["data_id"].asUInt(), 77u);
  EXPECT_EQ(record["sample_time"].asString().size(), 19u);  // 2026-12-21T08:50:12

  const std::string out = run.Out();
  // The list pairs each field with the variable served for it, so the expected value comes from
  // the cabinet's side and not from anything fchost wrote.
  for (const sim::MappedValue& value : sim::CabinetMappedValues()) {
    SCOPED_TRACE(value.field->name);
    const Json::Value& got = record[value.field->name];
    if (value.field->kind == fc::FieldKind::kFloat) {
      ASSERT_TRUE(got.isNumeric());
      // The comparison has no tolerance: the served decimal text is rounded to a float here, and
      // the JSON has to carry enough digits to lead back to that same float.
      const float expected = static_cast<float>(std::strtod(value.variable.value.c_str(), nullptr));
      EXPECT_EQ(JsonFloat(got), expected);
    } else {
      ASSERT_TRUE(got.isString());
      const std::string& sent = value.variable.value;
      // A text ends at its first NUL or after 47 bytes, whichever comes first. With no NUL, find
      // gives npos and the minimum is 47: a 60-byte text is expected as its first 47 bytes, and
      // "ab\0cd" as "ab".
      const std::string expected = sent.substr(0, std::min<std::size_t>(sent.find('\0'), 47));
      // Bytes are compared, not characters: the cut at 47 can split a multi-byte character, and
      // the pieces left over are no valid UTF-8.
      EXPECT_EQ(BytesOfJsonText(got.asString()), expected);
    }
    // The indent and the blank after the name pin a whole table row label, so a name that merely
    // begins or ends another one does not match.
    EXPECT_NE(out.find(std::string("    ") + value.field->name + " "), std::string::npos);
  }
  // The table quotes texts, and shows UTF-8 as it is.
  EXPECT_NE(out.find("    t1_c05 \"FDC-630/3P-R2\"\n"), std::string::npos) << out;
  for (const sim::MappedValue& value : sim::CabinetMappedValues()) {
    // This row is built from the served value without the 47-byte cut applied above, so the
    // profile's text for t2_c02 has to stay within that length.
    if (std::string(value.field->name) == "t2_c02") {
      EXPECT_NE(out.find("    t2_c02 \"" + value.variable.value + "\"\n"), std::string::npos);
    }
  }

  // The history holds the published record's bytes.
  const std::string history = ReadFile(run.Path("history.bin"));
  // One cycle leaves exactly one bare record, with no header or separator. The test must stop here
  // on any other size, because the copies below read at fixed offsets.
  ASSERT_EQ(history.size(), sizeof(feedercabinet_Data_t));
  uint32_t dataId = 0;
  std::memcpy(&dataId, history.data(), sizeof(dataId));
  EXPECT_EQ(dataId, 77u);
  float incomer = 0;
  // The field is copied out because its offset in the byte string need not be aligned for a float.
  std::memcpy(&incomer, history.data() + offsetof(feedercabinet_Data_t, t1_c55), sizeof(float));
  EXPECT_EQ(incomer, JsonFloat(record["t1_c55"]));

  // Every host call, in order; the community stays out of the file.
  const std::string events = ReadFile(run.Path("events.jsonl"));
  EXPECT_EQ(events.find("Vantor57"), std::string::npos);
  std::vector<std::string> names;
  for (const auto& line : Lines(events)) names.push_back(ParseJson(line)["name"].asString());
  // Comparing whole lists fixes the order and also fails on a call that is missing, repeated or
  // extra.
  EXPECT_EQ(names, (std::vector<std::string>{"InitSetting", "SendSP", "Reset",
                                             "DoBatchCheckThreshold", "SaveDeviceHistory"}));
  // Entry 1 is SendSP, and 739 is the size of a record in bytes. Being a literal, it makes a
  // change of the record's layout show up here even when both sides were rebuilt with it.
  EXPECT_EQ(ParseJson(Lines(events)[1])["args"]["length"].asUInt(), 739u);
}

TEST(Fchost, PollModeThreeCyclesPublishThreeRecords) {
  FchostRun run;
  ASSERT_EQ(run.Run({"--cycles", "3", "--interval", "0.1", "--records", "r.jsonl"}), 0)
      << run.Err();
  EXPECT_EQ(Lines(ReadFile(run.Path("r.jsonl"))).size(), 3u);
  const std::string out = run.Out();
  // No --data-id is given, so the 1 is the default id. Numbering starts at 1, which makes record 3
  // the last of three cycles.
  EXPECT_NE(out.find("record 3: data_id 1"), std::string::npos);
  EXPECT_EQ(out.find("record 4:"), std::string::npos);
}

TEST(Fchost, ThreadModePublishesAndStopsItsCabinet) {
  FchostRun run;
  ASSERT_EQ(run.Run({"--thread", "1", "--records", "r.jsonl", "--events", "e.jsonl"}), 0)
      << run.Err();
  // In thread mode the device keeps its own schedule, so the number of records is not fixed and
  // only a lower bound can be asked for.
  EXPECT_GE(Lines(ReadFile(run.Path("r.jsonl"))).size(), 1u);
  EXPECT_NE(ReadFile(run.Path("e.jsonl")).find("\"use_thread\":1"), std::string::npos);
  const auto snmpd = SimulatedPid(run.Out());
  ASSERT_TRUE(snmpd);
  // There is no waiting here: by the time Run returns, fchost has ended, and its snmpd must
  // already be gone.
  EXPECT_FALSE(Alive(*snmpd));
}

// With --cycles 0 no walk takes place, so whatever is published comes from the loaded image. The
// same bytes are then looked for in the history, the saved cache and the JSON line.
TEST(Fchost, CacheImageOfTheRightSizeIsPublishedAndAnyOtherRefused) {
  // An image with every byte value in a text field and non-finite floats.
  std::string image(sizeof(feedercabinet_Data_t), '\0');
  // No --data-id flag is passed below, so this number can reach the record only through the image.
  const uint32_t dataId = 4242;
  std::memcpy(image.data(), &dataId, sizeof(dataId));
  // One copy fills four neighbouring floats, which the checks below read as t1_c02, t1_c03, t1_c07
  // and t1_c08. It relies on those four standing side by side in the record; a new field between
  // them would shift the values.
  const float values[] = {12.5f, std::numeric_limits<float>::quiet_NaN(),
                          -std::numeric_limits<float>::infinity(), 3.0e38f};
  std::memcpy(image.data() + offsetof(feedercabinet_Data_t, t1_c02), values, sizeof(values));
  std::string text;
  // Multiplying by 37 modulo 255 and adding 1 gives 47 different bytes, none of them zero, so no
  // early NUL ends the text. The first are 38, 75, 112 and 149; the last of these, 0x95, cannot
  // follow an ASCII letter in valid UTF-8.
  for (int byte = 1; byte < 48; ++byte) text += static_cast<char>(byte * 37 % 255 + 1);
  // A quote at the end and a backslash in the middle are characters that JSON has to escape.
  text.back() = '"';
  text[20] = '\\';
  std::memcpy(image.data() + offsetof(feedercabinet_Data_t, t1_c06), text.data(), 47);

  FchostRun run;
  WriteFile(run.Path("good.bin"), image);
  WriteFile(run.Path("short.bin"), image.substr(1));
  ASSERT_EQ(run.Run({"--load-cache", "good.bin", "--cycles", "0", "--records", "r.jsonl",
                     "--history", "h.bin", "--save-cache", "saved.bin"}),
            0)
      << run.Err();
  const std::string history = ReadFile(run.Path("h.bin"));
  ASSERT_EQ(history.size(), image.size());
  // Only the bytes before sample_time are held against the image, whose stamp was left zero. The
  // saved cache is held against the history as a whole, stamp included.
  const std::size_t stamp = offsetof(feedercabinet_Data_t, sample_time);
  EXPECT_EQ(history.substr(0, stamp), image.substr(0, stamp));
  EXPECT_EQ(ReadFile(run.Path("saved.bin")), history);

  const Json::Value record = ParseJson(ReadFile(run.Path("r.jsonl")));
  EXPECT_EQ(record["data_id"].asUInt(), dataId);
  EXPECT_EQ(record["t1_c02"].asDouble(), 12.5);
  // JSON has no NaN or infinity, so both become null, while 3.0e38, close to the float limit of
  // about 3.4e38, is finite and must stay a number.
  EXPECT_TRUE(record["t1_c03"].isNull());
  EXPECT_TRUE(record["t1_c07"].isNull());
  EXPECT_EQ(JsonFloat(record["t1_c08"]), 3.0e38f);
  EXPECT_EQ(BytesOfJsonText(record["t1_c06"].asString()), text);
  // A text field that is all zero is an empty string, not null.
  EXPECT_EQ(record["t1_c05"].asString(), "");

  FchostRun refused;
  WriteFile(refused.Path("short.bin"), image.substr(1));
  EXPECT_EQ(refused.Run({"--load-cache", "short.bin", "--cycles", "0"}), 2);
  EXPECT_EQ(refused.Err(),
            "fchost: the plug-in refused cache image short.bin: it has 738 bytes, an image has "
            "739\n");
  // Even with --cycles 0 a good image is published as record 1, so the missing line shows that
  // nothing of the refused image got out.
  EXPECT_EQ(refused.Out().find("record 1:"), std::string::npos);
}

TEST(Fchost, BadFlagsAndSettingsExitTwoWithOneLine) {
  struct Case {
    std::vector<std::string> args;
    std::string settings;  // written to s.json when not empty
    std::string error;
  };
  const Case cases[] = {
      {{"--bogus"}, "", "fchost: unknown flag '--bogus' (see --help)\n"},
      {{"--cycles"}, "", "fchost: --cycles needs a value (see --help)\n"},
      {{"--cycles", "x"}, "", "fchost: --cycles wants a whole number from 0 to 1000000, not 'x'\n"},
      {{"--data-id", "-1"}, "",
       "fchost: --data-id wants a whole number from 0 to 4294967295, not '-1'\n"},
      {{"--thread", "1", "--interval", "2"}, "",
       "fchost: --thread runs the device's own thread; --cycles and --interval are for poll "
       "mode\n"},
      {{"--settings", "s.json"}, "{\n  \"appSetting\": {\"b_mode\": 3 \"use_thread\": 1}\n}\n",
       "fchost: invalid JSON in settings file s.json: line 2, column 30: Missing ',' or '}' in "
       "object declaration\n"},
      {{"--settings", "s.json"}, "[1]", "fchost: settings file s.json holds no JSON object\n"},
      {{"--settings", "missing.json"}, "",
       "fchost: cannot read settings file missing.json: No such file or directory\n"},
      {{"--plugin", "none.so"}, "", ""},
      // Flags of the site check alone, and brackets the reader takes none of.
      {{"--parallel", "8"}, "", "fchost: --parallel is for the site check (--targets)\n"},
      {{"--json"}, "", "fchost: --json is for the site check (--targets)\n"},
      {{"--address", "udp:[::1"}, "",
       "fchost: --address udp:[::1: '[' without ']' in the address\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : ""));
    FchostRun run;
    if (!c.settings.empty()) WriteFile(run.Path("s.json"), c.settings);
    EXPECT_EQ(run.Run(c.args), 2);
    const std::string err = run.Err();
    // The dynamic loader words the rest of this message itself, so only fchost's own beginning and
    // the single line are checked.
    if (c.error.empty()) {
      EXPECT_EQ(err.rfind("fchost: cannot load plug-in ", 0), 0u) << err;
      EXPECT_EQ(Lines(err).size(), 1u) << err;
    } else {
      EXPECT_EQ(err, c.error);
    }
    // A simulated cabinet announces its snmpd on standard output, so empty output also shows that
    // none was started before the refusal.
    EXPECT_EQ(run.Out(), "");
  }
  FchostRun help;
  EXPECT_EQ(help.Run({"--help"}), 0);
  for (const char* flag : {"--address", "--community", "--data-id", "--timeout-ms", "--retries",
                           "--settings", "--secrets", "--workdir", "--cycles", "--interval",
                           "--thread", "--records", "--events", "--history", "--load-cache",
                           "--save-cache", "--plugin", "--help"}) {
    // The two leading blanks match the flag at the head of its own help entry rather than a
    // mention inside another flag's text.
    EXPECT_NE(help.Out().find(std::string("  ") + flag), std::string::npos) << flag;
  }
  EXPECT_NE(help.Out().find("  --help, -h "), std::string::npos);
  FchostRun shortHelp;
  EXPECT_EQ(shortHelp.Run({"-h"}), 0);
  EXPECT_EQ(shortHelp.Out(), help.Out());
}

TEST(Fchost, SettingsFileWorkdirAndFlagsMerge) {
  FchostRun run;
  // The file's community would silence the cabinet; the flag wins.
  WriteFile(run.Path("s.json"),
            R"({"appSetting": {"community": "nobody", "snmp_timeout_ms": 300}})");
  fs::create_directories(run.Path("site/ini"));
  WriteFile(run.Path("site/ini/5.ini"), "[AI]\nU1 = 100, Phase A\n[ALARM]\nA1 = 200\n");
  ASSERT_EQ(run.Run({"--settings", "s.json", "--community", "Vantor57", "--workdir", "site",
                     "--data-id", "5", "--records", "r.jsonl"}),
            0)
      << run.Err();
  const std::string out = run.Out();
  EXPECT_NE(out.find("parse ini/yaml filename:./ini/5.ini\n"), std::string::npos) << out;
  EXPECT_NE(out.find("first:U1 second:100 name: Phase A\n"), std::string::npos) << out;
  // Paths are taken from where fchost started, not from --workdir.
  EXPECT_EQ(Lines(ReadFile(run.Path("r.jsonl"))).size(), 1u);
}

// Both cases end with exit status 1 and no record. They differ in what the system reports: a
// closed port is answered with port unreachable, while a bound but unread one gives no sign at all
// until the timeout.
TEST(Fchost, DeadPortIsNamedAtOnceAndASilentOneAfterTheWalkFailureLine) {
  const uint16_t port = sim::FreeLoopbackPort();
  const std::string dead = sim::LoopbackAddress(port);
  FchostRun run;
  // The timeouts would take 20 s; the refusal comes at once, and the device
  // goes without its walk-failure line.
  const auto start = Clock::now();
  EXPECT_EQ(run.Run({"--address", dead}), 1);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
  // All of the error output is compared, which is what proves that the device's walk-failure line
  // is absent.
  EXPECT_EQ(run.Err(), "fchost: " + dead + ": refused: nothing listens on UDP port " +
                           std::to_string(port) +
                           " of 127.0.0.1 (the system answered port unreachable): the agent is "
                           "not running, or the port is wrong\nfchost: no record was published\n");
  // Naming an address replaces the simulated cabinet; none is started beside it.
  EXPECT_EQ(run.Out().find("simulated cabinet"), std::string::npos);

  // The socket has to stay open for the whole run. Once closed, its port would answer as the dead
  // one above does.
  const sim::LoopbackUdpSocket silent;  // bound, never answers
  const std::string peer = sim::LoopbackAddress(silent.port());
  FchostRun quiet;
  // Attempts are the retries plus one, so 0 retries and 200 ms appear in the message as 1 × 200
  // ms.
  EXPECT_EQ(quiet.Run({"--address", peer, "--timeout-ms", "200", "--retries", "0"}), 1);
  EXPECT_EQ(quiet.Err(), "feedercabinet: SNMP walk failed for " + peer +
                             " (status=2, errstat=-1)\nfchost: " + peer +
                             ": timeout: no answer in 1 × 200 ms; usual causes: agent down, wrong "
                             "address or port, wrong community (SNMPv2c agents ignore it "
                             "silently), an access list or firewall that leaves this host out, a "
                             "cabinet that is off or unplugged\nfchost: no record was published\n");
}

TEST(Fchost, SignalDuringAWalkToASilentAgentEndsItWithinASecond) {
  struct Case {
    int signo;
    std::vector<std::string> mode;
  };
  // Each signal is paired with a different mode, so both the poll loop and the device's own thread
  // are interrupted in mid-walk.
  const Case cases[] = {{SIGTERM, {"--cycles", "1"}}, {SIGINT, {"--thread", "30"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.signo);
    // Bound but never read: each request waits its full 10 s.
    const sim::LoopbackUdpSocket silent;
    FchostRun run;
    std::vector<std::string> args = {"--address", sim::LoopbackAddress(silent.port())};
    args.insert(args.end(), c.mode.begin(), c.mode.end());
    run.Start(args);
    // Without this wait the signal could arrive during start-up, and the test would say nothing
    // about breaking off a request in flight.
    ASSERT_TRUE(fc_test::AWalkRequestArrives(silent.fd()));  // the walk's first request
    const auto sent = Clock::now();
    ASSERT_EQ(::kill(run.Pid(), c.signo), 0);
    // The exit status follows the shell's convention: 143 for SIGTERM (15) and 130 for SIGINT (2).
    EXPECT_EQ(run.Wait(), 128 + c.signo);
    EXPECT_LT(Clock::now() - sent, std::chrono::seconds(1));
    EXPECT_NE(run.Err().find(c.signo == SIGTERM ? "fchost: SIGTERM, stopping\n"
                                                : "fchost: SIGINT, stopping\n"),
              std::string::npos);
  }
}

TEST(Fchost, SignalStopsTheSimulatedCabinet) {
  for (const int signo : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signo);
    FchostRun run;
    run.Start({"--thread", "30", "--records", "r.jsonl"});
    // A record in the file means the cabinet is up and has answered, so its pid can be read from
    // the output before the signal is sent.
    ASSERT_TRUE(run.WaitFor([&] { return !ReadFile(run.Path("r.jsonl")).empty(); }));
    const auto snmpd = SimulatedPid(run.Out());
    ASSERT_TRUE(snmpd);
    ASSERT_EQ(::kill(run.Pid(), signo), 0);
    EXPECT_EQ(run.Wait(), 128 + signo);
    EXPECT_FALSE(Alive(*snmpd));
  }
}

// The README's walk-through: a threshold alarm raised and cleared on the
// simulated cabinet, and analog reports; nothing of it without
// --signal-values.
TEST(Fchost, AlarmLinesFollowEachRecordWithSignalValues) {
  // The limit is 250 and recovery lies at 245. Of the served values, 240 raises nothing, 251
  // raises the alarm, 248 lies between the two and keeps it active, and 244 is below 245 and
  // clears it.
  const std::string threshold =
      R"({"appSetting": {"b_mode": 5}, "thresholdSetting": {"va": {"ID": "0101001",
          "SignalName": "t1_c07", "UpValue": 250, "UpReconverValue": 245, "UpAlarmLevel": 2}}})";
  const std::string bool251 =
      "  CheckThresholdBool(level 2, signal \"t1_c07\", alarm id \"0101001001\", value \"251\", "
      "message \"当前值251高于阈值:250\", active true, kind 1)\n";
  struct Case {
    const char* label;
    std::vector<std::string> args;
    std::vector<std::string> lines;  // alarm lines per record, with --signal-values
    std::size_t calls;               // alarm-related host calls in all
  };
  // In mode 1 the report rule wants a change of at least 5. The first value, 230.5, is reported,
  // 232 is only 1.5 away and is not, and 240 is 9.5 away and is. Three threshold checks and two
  // reports make the 5 calls; the period of 1e9 minutes is too long to cause one.
  const Case cases[] = {
      {"mode 5",
       {"--settings", "s.json", "--sim-value", "t1_c07=240,251,248,244", "--cycles", "4"},
       {"  CheckThresholdBool(level 2, signal \"t1_c07\", alarm id \"0101001001\", value \"240\", "
        "message \"\", active false, kind 1)\n",
        bool251,
        "  CheckThresholdBool(level 2, signal \"t1_c07\", alarm id \"0101001001\", value \"248\", "
        "message \"当前值248高于阈值:250\", active true, kind 1)\n",
        "  CheckThresholdBool(level 2, signal \"t1_c07\", alarm id \"0101001001\", value \"244\", "
        "message \"\", active false, kind 1)\n"},
       4},
      {"mode 1",
       {"--workdir", "site", "--data-id", "5", "--host-report", "0101001001=abs:5,period:1e9",
        "--sim-value", "t1_c07=230.5,232,240", "--cycles", "3"},
       {"  CheckThreshold(id \"0106001011\", name \"Phase A voltage\", value 230.5, kind 1)\n"
        "  CheckAOReport(id \"0101001001\", value 230.5)\n",
        "  CheckThreshold(id \"0106001011\", name \"Phase A voltage\", value 232, kind 1)\n",
        "  CheckThreshold(id \"0106001011\", name \"Phase A voltage\", value 240, kind 1)\n"
        "  CheckAOReport(id \"0101001001\", value 240)\n"},
       5},
  };
  for (const Case& c : cases) {
    // The run without the flag has the same thresholds and values, so it shows that the flag alone
    // brings out the lines and the calls.
    for (const bool on : {true, false}) {
      SCOPED_TRACE(std::string(c.label) + (on ? " with" : " without") + " --signal-values");
      FchostRun run;
      // Both files are written for either case, but each takes effect only where the case's flags
      // name it: s.json through --settings, the ini file through --workdir and --data-id.
      WriteFile(run.Path("s.json"), threshold);
      fs::create_directories(run.Path("site/ini"));
      WriteFile(run.Path("site/ini/5.ini"),
                "[AI]\nt1_c07 = 0101001001,Phase A voltage\n[ALARM]\nA1 = 200\n");
      std::vector<std::string> args = c.args;
      args.insert(args.end(), {"--interval", "0", "--events", "e.jsonl"});
      if (on) args.push_back("--signal-values");
      // A raised alarm is a normal result and leaves the exit status at 0.
      ASSERT_EQ(run.Run(args), 0) << run.Err();
      const std::string out = run.Out();
      for (std::size_t k = 0; k < c.lines.size(); ++k) {
        // The lines of a round stand between its table and the round's end.
        const std::string head = "record " + std::to_string(k + 1) + ": ";
        const auto start = out.find(head);
        ASSERT_NE(start, std::string::npos) << out;
        // The t5_c02 row is the table's last. The search finds the line break before it, so the
        // next one starts a character later to reach the row's own end, and the final + 1 lands on
        // the first alarm line.
        const auto tableEnd = out.find("\n    t5_c02 ", start);
        const auto tableLast = out.find('\n', tableEnd + 1) + 1;
        const auto roundEnd = out.find("rvSize is 0\n", tableLast);
        // The whole stretch up to the round's end is compared, so an extra line or one from
        // another cycle fails too.
        EXPECT_EQ(out.substr(tableLast, roundEnd - tableLast), on ? c.lines[k] : "");
      }
      // The events file carries the same calls as JSON.
      std::size_t alarmEvents = 0;
      for (const auto& line : Lines(ReadFile(run.Path("e.jsonl")))) {
        const std::string name = ParseJson(line)["name"].asString();
        // Searching backwards from position 0 tests the beginning of the name only.
        // CheckThreshold, CheckThresholdBool and CheckAOReport count; DoBatchCheckThreshold, which
        // is called without the flag as well, does not.
        alarmEvents += name.rfind("Check", 0) == 0 ? 1 : 0;
      }
      EXPECT_EQ(alarmEvents, on ? c.calls : 0u);
    }
  }
}

TEST(Fchost, AlarmFlagsRefuseWhatTheyCannotDo) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  // The value 1e39 is a good double but exceeds the largest float, about 3.4e38, so it is refused
  // just like a word. A list is refused for one bad entry, as 240,hot shows.
  const Case cases[] = {
      {{"--sim-value", "t9_c99=1"},
       "fchost: --sim-value: the record has no field 't9_c99' (fields are named like t1_c07; "
       "fchost's table lists them)\n"},
      {{"--sim-value", "t1_c07=240,hot"},
       "fchost: --sim-value: t1_c07 is a float field and wants a number within the float range, "
       "not 'hot'\n"},
      {{"--sim-value", "t1_c07=1e39"},
       "fchost: --sim-value: t1_c07 is a float field and wants a number within the float range, "
       "not '1e39'\n"},
      {{"--sim-value", "240"},
       "fchost: --sim-value wants FIELD=VALUE or FIELD=V1,V2,... (one value per cycle), not "
       "'240'\n"},
      {{"--sim-value", "t1_c07=1,2", "--thread", "1"},
       "fchost: --sim-value t1_c07: one value per cycle needs poll mode (--cycles); --thread "
       "keeps the device's own schedule\n"},
      {{"--address", "127.0.0.1", "--sim-value", "t1_c05=x"},
       "fchost: --sim-value sets what the simulated cabinet serves; it cannot go with "
       "--address\n"},
      {{"--host-report", "0101001001=abs:x"},
       "fchost: --host-report wants ID=abs:DELTA,pct:PERCENT,period:MINUTES (any of the three, "
       "each a number of at least 0), not '0101001001=abs:x'\n"},
      {{"--host-report", "=abs:1"},
       "fchost: --host-report wants ID=abs:DELTA,pct:PERCENT,period:MINUTES (any of the three), "
       "not '=abs:1'\n"},
      {{"--host-report", "a=often:1"},
       "fchost: --host-report wants ID=abs:DELTA,pct:PERCENT,period:MINUTES (any of the three), "
       "not 'a=often:1'\n"},
      {{"--signal-values=1"}, "fchost: --signal-values takes no value\n"},
  };
  for (const Case& c : cases) {
    // The last argument is the trace because many cases share their first flag.
    SCOPED_TRACE(c.args.back());
    FchostRun run;
    EXPECT_EQ(run.Run(c.args), 2);
    EXPECT_EQ(run.Err(), c.error);
    EXPECT_EQ(run.Out(), "");
  }
  FchostRun help;
  EXPECT_EQ(help.Run({"--help"}), 0);
  for (const char* flag : {"--signal-values", "--host-report", "--sim-value"}) {
    EXPECT_NE(help.Out().find(std::string("  ") + flag), std::string::npos) << flag;
  }
}

}  // namespace
