// What fchost writes for people and for machines in a single run: texts as
// UTF-8 in every output, JSON alone on the standard output when asked, the
// flags that stand in for settings, and warnings for settings the plug-in
// does not read.

#include <sys/stat.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/value.h>

#include "support/device_support.h"
#include "support/fchost_run.h"

namespace {

using fc_test::FchostRun;
using fc_test::Lines;
using fc_test::ParseJson;
using fc_test::ReadFile;
using fc_test::WriteFile;

TEST(FchostOutput, TextsAreUtf8InTheTableAndTheRecordsAndOtherBytesEscaped) {
  const std::string served = "配电柜-A\xff";
  FchostRun run;
  ASSERT_EQ(run.Run({"--sim-value", "t1_c05=" + served, "--records", "r.jsonl"}), 0) << run.Err();
  const std::string line = ReadFile(run.Path("r.jsonl"));
  EXPECT_NE(line.find("\"t1_c05\":\"配电柜-A\\udcff\""), std::string::npos) << line;
  EXPECT_NE(run.Out().find("    t1_c05 \"配电柜-A\\xff\"\n"), std::string::npos) << run.Out();
  // The JSON reader reads it; the escaped byte comes back as U+DCFF.
  EXPECT_EQ(ParseJson(line)["t1_c05"].asString(), "配电柜-A\xed\xb3\xbf");
}

TEST(FchostOutput, ATextTheRecordCutSaysSoAndEndsAtACharacter) {
  // 45 bytes and a three-byte character: the record's 47 bytes end inside
  // it. The simulated cabinet's own t1_c56 is longer than 47 ASCII bytes.
  const std::string a45(45, 'a');
  FchostRun run;
  // 45 letters and two three-byte characters make 51 bytes. Byte 47 is the second of the first
  // character, so its two stray bytes go as well and 45 remain.
  ASSERT_EQ(run.Run({"--sim-value", "t1_c06=" + a45 + "照明", "--records", "r.jsonl"}), 0)
      << run.Err();
  const Json::Value record = ParseJson(ReadFile(run.Path("r.jsonl")));
  EXPECT_EQ(record["t1_c06"].asString(), a45);
  // The list names the cut fields of the record, so the simulator's own long t1_c56 appears beside
  // the one set here. It is plain ASCII and keeps all 47 bytes.
  EXPECT_EQ(record["cut"], ParseJson(R"(["t1_c06","t1_c56"])"));
  EXPECT_EQ(record["t1_c56"].asString(), "Substation 3, switch room B, row 2, panel 14 (i");
  EXPECT_NE(run.Out().find("    t1_c06 \"" + a45 + "\" (cut at the record's 47 bytes)\n"),
            std::string::npos)
      << run.Out();
  EXPECT_NE(run.Out().find("    t1_c56 \"Substation 3, switch room B, row 2, panel 14 (i\" (cut "
                           "at the record's 47 bytes)\n"),
            std::string::npos)
      << run.Out();
  // The newline right after the closing quote shows that an uncut text carries no note.
  EXPECT_NE(run.Out().find("    t1_c05 \"FDC-630/3P-R2\"\n"), std::string::npos);
}

TEST(FchostOutput, RecordsToStandardOutputLeaveItJsonAlone) {
  FchostRun run;
  ASSERT_EQ(run.Run({"--records", "-", "--cycles", "2", "--interval", "0"}), 0) << run.Err();
  const auto lines = Lines(run.Out());
  ASSERT_EQ(lines.size(), 2u) << run.Out();
  // Parsing each line is the actual test: a stray line of log text on this stream would break the
  // count or the parse.
  for (const std::string& line : lines) {
    const Json::Value record = ParseJson(line);
    EXPECT_EQ(record["requests"].asUInt(), 137u);
    EXPECT_TRUE(record["duration_ms"].isNumeric());
  }
  // The plug-in's own lines and fchost's go to the standard error.
  const std::string err = run.Err();
  EXPECT_NE(err.find("parse ini/yaml filename:\n"), std::string::npos) << err;
  EXPECT_NE(err.find("rvSize is 0\n"), std::string::npos) << err;
  EXPECT_NE(err.find("fchost: simulated cabinet at "), std::string::npos) << err;
}

TEST(FchostOutput, FlagsStandInForTheSessionSettings) {
  FchostRun run;
  ASSERT_EQ(run.Run({"--non-repeaters", "0", "--max-repetitions", "100", "--records", "r.jsonl"}),
            0)
      << run.Err();
  // One variable a request takes 137 requests; up to 100 repetitions a request bring the same
  // record down to 2.
  EXPECT_EQ(ParseJson(ReadFile(run.Path("r.jsonl")))["requests"].asUInt(), 2u);
  EXPECT_NE(run.Out().find(", 2 requests in "), std::string::npos);

  FchostRun v3;
  // With --cycles 0 no record is published, which gives exit status 1, yet InitSetting has been
  // logged as the first event and its setting shows what the flags turned into.
  EXPECT_EQ(v3.Run({"--user", "monitor", "--level", "noAuthNoPriv", "--auth-protocol", "SHA-512",
                    "--priv-protocol", "AES-256", "--context", "c1", "--cycles", "0", "--events",
                    "e.jsonl"}),
            1)
      << v3.Err();
  const Json::Value app = ParseJson(Lines(ReadFile(v3.Path("e.jsonl")))[0])["args"]["setting"]
                              ["appSetting"];
  // No flag here names a version; 3 follows from the SNMPv3 flags.
  EXPECT_EQ(app["snmp_version"].asString(), "3");
  EXPECT_EQ(app["snmp_user"].asString(), "monitor");
  EXPECT_EQ(app["snmp_security_level"].asString(), "noAuthNoPriv");
  EXPECT_EQ(app["snmp_auth_protocol"].asString(), "SHA-512");
  EXPECT_EQ(app["snmp_priv_protocol"].asString(), "AES-256");
  EXPECT_EQ(app["snmp_context"].asString(), "c1");

  for (const char* flag : {"--auth-passphrase", "--priv-passphrase"}) {
    FchostRun refused;
    // The expected error names the flag but does not repeat the passphrase given.
    EXPECT_EQ(refused.Run({flag, "secret-Pass-1"}), 2);
    EXPECT_EQ(refused.Err(), std::string("fchost: ") + flag +
                                 ": passphrases are read from --secrets only (a file only you "
                                 "can read), never from the command line\n");
  }
}

TEST(FchostOutput, TheSimulatedCabinetServesTheRunsCommunity) {
  FchostRun flag;
  // Exit status 0 needs a published record, so it shows that the simulated agent accepts the
  // community that the device sends.
  EXPECT_EQ(flag.Run({"--community", "site-7"}), 0) << flag.Err();
  FchostRun secrets;
  WriteFile(secrets.Path("s.json"), R"({"community": "from-secrets"})");
  // The secrets file is meant to be readable by its owner alone, so its mode is narrowed before
  // the run.
  ASSERT_EQ(::chmod(secrets.Path("s.json").c_str(), 0600), 0);
  EXPECT_EQ(secrets.Run({"--secrets", "s.json"}), 0) << secrets.Err();
  FchostRun blank;
  EXPECT_EQ(blank.Run({"--community", "two words"}), 2);
  EXPECT_EQ(blank.Err().rfind("fchost: the simulated cabinet cannot serve this run's community: ",
                              0),
            0u)
      << blank.Err();
}

TEST(FchostOutput, SettingsTheDeviceDoesNotReadDrawOneWarningEach) {
  FchostRun run;
  WriteFile(run.Path("s.json"),
            R"({"appSetting": {"snmp_timout_ms": 300, "Comunity": "x", "colour": 1,
                "snmp_retries": 0}})");
  EXPECT_EQ(run.Run({"--settings", "s.json", "--cycles", "0"}), 1);
  // The order is by byte value, not by position in the file: capital C sorts before the small
  // letters. snmp_retries is a known name and draws no warning.
  const std::string warnings =
      "fchost: warning: appSetting.Comunity is not a setting the plug-in reads; it is ignored "
      "(did you mean community?)\n"
      "fchost: warning: appSetting.colour is not a setting the plug-in reads; it is ignored\n"
      "fchost: warning: appSetting.snmp_timout_ms is not a setting the plug-in reads; it is "
      "ignored (did you mean snmp_timeout_ms?)\n";
  EXPECT_EQ(run.Err().substr(0, warnings.size()), warnings);
  // Searching past the expected text catches a fourth warning.
  EXPECT_EQ(run.Err().find("warning", warnings.size()), std::string::npos) << run.Err();
}

}  // namespace
