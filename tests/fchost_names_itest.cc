// What fchost says a cabinet's values mean, end to end: the built fchost and
// plug-in against the simulated cabinet on a real snmpd. The names its
// model file or settings give, the alarms and reports of each round in
// words, and a data id of its own for each cabinet of a site.

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/value.h>

#include "sim/cabinet_profile.h"
#include "sim/snmpd_agent.h"
#include "support/device_support.h"
#include "support/fchost_run.h"

namespace {

namespace fs = std::filesystem;
using fc_test::FchostRun;
using fc_test::Lines;
using fc_test::ParseJson;
using fc_test::ReadFile;
using fc_test::WriteFile;

// Runs the built fchost on simulated cabinets and compares what it prints and records with the
// expected text and JSON. Each test writes its settings, model or targets files to paths of an
// FchostRun, runs fchost with relative names for them, then reads standard output, standard error,
// the records file or the plug-in's log. The model text here is stored as ini/N.ini, where N is
// the data id that should find it. Records() and WordsAfter() cut the results into rounds, so that
// each round can be compared by itself.
constexpr const char* kModel =
    "[AI]\nt1_c07 = 0101001001,Phase A voltage\nt2_c03 = 0102003001,Outlet 1 state\n"
    "[ALARM]\nA1 = 200\n";

// Parses r.jsonl line by line and keeps the file's order, so in a single-cabinet run element k
// belongs to record k + 1. The run must have been given --records r.jsonl before this is called.
std::vector<Json::Value> Records(const FchostRun& run) {
  std::vector<Json::Value> records;
  for (const std::string& line : Lines(ReadFile(run.Path("r.jsonl")))) {
    records.push_back(ParseJson(line));
  }
  return records;
}

TEST(FchostWords, TheModelFileOrTheSettingsNameTheFieldsAndNothingElseIsNamed) {
  // Here t1_c08 has an ID but no SignalName, and kModel has no line for it. It must therefore stay
  // without a name in all three cases.
  const std::string mode3 =
      R"({"appSetting": {"b_mode": 3}, "thresholdSetting": {
          "t1_c07": {"SignalName": "Phase A voltage", "NMAlarmID": "1", "ID": "0101001",
                     "SignalNumber": "7"},
          "t2_c03": {"SignalName": "Outlet 1 state"},
          "t1_c08": {"ID": "0101002"}}})";
  const std::string named = R"({"t1_c07": "Phase A voltage", "t2_c03": "Outlet 1 state"})";
  struct Case {
    const char* label;
    std::vector<std::string> args;
    bool names;
  };
  const Case cases[] = {
      {"mode 1, the model file of data id 5", {"--workdir", "site", "--data-id", "5"}, true},
      {"mode 1, no model file for data id 6", {"--workdir", "site", "--data-id", "6"}, false},
      {"mode 3", {"--settings", "s.json"}, true},
  };
  // Each case finds both 5.ini and s.json in place, and only its arguments decide which one
  // counts. With data id 6 the names must be missing although 5.ini lies beside the file that was
  // looked for.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    FchostRun run;
    fs::create_directories(run.Path("site/ini"));
    WriteFile(run.Path("site/ini/5.ini"), kModel);
    WriteFile(run.Path("s.json"), mode3);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--records", "r.jsonl"});
    ASSERT_EQ(run.Run(args), 0) << run.Err();
    const std::string out = run.Out();
    // The line breaks at both ends make this a match of the whole line. Without the last one, the
    // form without a name could not be told from the start of a line that goes on with one.
    EXPECT_NE(out.find(c.names ? "\n    t1_c07 230.4  Phase A voltage\n" : "\n    t1_c07 230.4\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find(c.names ? "\n    t2_c03 1  Outlet 1 state\n" : "\n    t2_c03 1\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("\n    t1_c08 229.8\n"), std::string::npos) << out;  // named by no one
    const auto records = Records(run);
    ASSERT_EQ(records.size(), 1u);
    // An empty object is expected, not a missing member: a missing one reads as null, which
    // jsoncpp does not count as equal to {}.
    EXPECT_EQ(records[0]["names"], ParseJson(c.names ? named : "{}"));
    // 230.4 has no exact binary form, so the comparison allows for float rounding.
    EXPECT_FLOAT_EQ(records[0]["t1_c07"].asFloat(), 230.4f);
  }
}

// The lines of the round that published record `k`, after its head: from
// its words' heading to the next record (or the end).
std::string WordsAfter(const std::string& out, std::size_t k) {
  // The colon after the number keeps record 1 from matching record 10.
  const std::string heading = "  after record " + std::to_string(k) + ": ";
  const auto start = out.find(heading);
  if (start == std::string::npos) return "";
  // The search starts at the heading, so only a later record's head can end the piece. The + 1
  // keeps the line break that closes the last line of words, since the expected texts end in one
  // too. After the last record there is no next head and the rest of the output is taken.
  const auto next = out.find("\nrecord " + std::to_string(k + 1) + ": ", start);
  return out.substr(start, next == std::string::npos ? std::string::npos : next + 1 - start);
}

TEST(FchostWords, EachRoundsAlarmsAndReportsInWordsInTheTableAndTheRecords) {
  // The ID 0101001 of the settings comes back as alarm id 0101001001 in the words and the records,
  // with 001 added for the upper limit.
  const std::string threshold =
      R"({"appSetting": {"b_mode": 5}, "thresholdSetting": {"va": {"ID": "0101001",
          "SignalName": "t1_c07", "UpValue": 250, "UpReconverValue": 245, "UpAlarmLevel": 2}}})";
  const std::string up = "; level 2, alarm id \"0101001001\"";
  struct Case {
    const char* label;
    std::vector<std::string> args;
    std::vector<std::string> words;  // after each record
    std::vector<std::string> json;   // alarms and reports of each record's line
  };
  // In mode 5 the limits are 250 and 245. 240 raises nothing, 251 raises the alarm, 248 is under
  // 250 but not yet down to 245 and so holds it, and 244 clears it. In mode 1 abs:5 is measured
  // from the last reported value, not the last one read: 230.5 is the first report, 232 is only
  // 1.5 away and stays silent, and 240 is 9.5 away from 230.5 and is reported. That is why the
  // last report is given as record 1, not record 2.
  const Case cases[] = {
      {"mode 5: an alarm raised, held and cleared",
       {"--settings", "s.json", "--sim-value", "t1_c07=240,251,248,244", "--cycles", "4"},
       {"  after record 1: 0 alarms active, no report\n",
        "  after record 2: 1 alarm active, no report\n"
        "    alarm t1_c07 251: raised in this round: at or above its upper limit 250, clears at "
        "245 or below" + up + ", message \"当前值251高于阈值:250\"\n",
        "  after record 3: 1 alarm active, no report\n"
        "    alarm t1_c07 248: held since record 2: under its upper limit 250 again, but not yet "
        "at 245 or below, where it clears" + up + ", message \"当前值248高于阈值:250\"\n",
        "  after record 4: 0 alarms active, 1 cleared, no report\n"
        "    alarm t1_c07 244: cleared in this round, at 245 or below (raised in record 2)" + up +
            "\n"},
       {R"({"alarms": [], "cleared": [], "reports": []})",
        R"({"alarms": [{"signal": "t1_c07", "name": null, "value": 251, "value_record": 2,
            "alarm_id": "0101001001", "level": 2, "since_record": 2, "state": "raised",
            "direction": "upper", "limit": 250, "recovery": 245,
            "message": "当前值251高于阈值:250"}], "cleared": [], "reports": []})",
        R"({"alarms": [{"signal": "t1_c07", "name": null, "value": 248, "value_record": 3,
            "alarm_id": "0101001001", "level": 2, "since_record": 2, "state": "held",
            "direction": "upper", "limit": 250, "recovery": 245,
            "message": "当前值248高于阈值:250"}], "cleared": [], "reports": []})",
        R"({"alarms": [], "cleared": [{"signal": "t1_c07", "name": null, "value": 244,
            "value_record": 4, "alarm_id": "0101001001", "level": 2, "since_record": 2,
            "state": "cleared", "direction": "upper", "limit": 250, "recovery": 245,
            "message": ""}], "reports": []})"}},
      {"mode 1: reports of a named signal",
       {"--workdir", "site", "--data-id", "5", "--host-report", "0101001001=abs:5",
        "--sim-value", "t1_c07=230.5,232,240", "--cycles", "3"},
       {"  after record 1: 0 alarms active, 1 report; 2 signals to the host's threshold check, "
        "whose limits only a real host holds\n"
        "    report t1_c07 230.5  Phase A voltage: signal id \"0101001001\", its first report in "
        "this run\n",
        "  after record 2: 0 alarms active, no report; 2 signals to the host's threshold check, "
        "whose limits only a real host holds\n",
        "  after record 3: 0 alarms active, 1 report; 2 signals to the host's threshold check, "
        "whose limits only a real host holds\n"
        "    report t1_c07 240  Phase A voltage: signal id \"0101001001\", last reported 230.5 in "
        "record 1\n"},
       {R"({"alarms": [], "cleared": [], "reports": [{"signal_id": "0101001001",
            "signal": "t1_c07", "name": "Phase A voltage", "value": 230.5, "last_value": null,
            "last_record": null}]})",
        R"({"alarms": [], "cleared": [], "reports": []})",
        R"({"alarms": [], "cleared": [], "reports": [{"signal_id": "0101001001",
            "signal": "t1_c07", "name": "Phase A voltage", "value": 240, "last_value": 230.5,
            "last_record": 1}]})"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    FchostRun run;
    WriteFile(run.Path("s.json"), threshold);
    fs::create_directories(run.Path("site/ini"));
    WriteFile(run.Path("site/ini/5.ini"), kModel);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--interval", "0", "--signal-values", "--records", "r.jsonl"});
    ASSERT_EQ(run.Run(args), 0) << run.Err();
    const std::string out = run.Out();
    const auto records = Records(run);
    // This has to stop the test on a mismatch, because the loop indexes records by the position in
    // c.words.
    ASSERT_EQ(records.size(), c.words.size());
    for (std::size_t k = 0; k < c.words.size(); ++k) {
      SCOPED_TRACE(k + 1);
      // The words come after the round's own lines, once it has ended.
      EXPECT_EQ(WordsAfter(out, k + 1), c.words[k]) << out;
      // The search for the round's last line starts at that record's head, so an earlier round's
      // line cannot stand in for it. If the line is missing, find gives npos and the comparison
      // fails. A missing words heading is caught by the check above, where WordsAfter returns an
      // empty text.
      EXPECT_LT(out.find("rvSize is 0\n", out.find("record " + std::to_string(k + 1) + ": ")),
                out.find("  after record " + std::to_string(k + 1) + ": "));
      const Json::Value expected = ParseJson(c.json[k]);
      // Only these three members are compared, because a record's line also holds the cabinet's
      // values and names.
      for (const char* member : {"alarms", "cleared", "reports"}) {
        EXPECT_EQ(records[k][member], expected[member]) << member;
      }
    }
  }
}

TEST(FchostWords, WithRecordsOnStandardOutputTheWordsGoWithTheAlarmLinesToStandardError) {
  FchostRun run;
  WriteFile(run.Path("s.json"),
            R"({"appSetting": {"b_mode": 5}, "thresholdSetting": {"va": {"ID": "0101001",
                "SignalName": "t1_c07", "UpValue": 250, "UpReconverValue": 245,
                "UpAlarmLevel": 2}}})");
  ASSERT_EQ(run.Run({"--settings", "s.json", "--signal-values", "--sim-value", "t1_c07=251",
                     "--records", "-"}),
            0)
      << run.Err();
  const auto lines = Lines(run.Out());
  // One round gives one record, so a second line here would be table or alarm text that had
  // slipped in among the JSON.
  ASSERT_EQ(lines.size(), 1u) << run.Out();
  EXPECT_EQ(ParseJson(lines[0])["alarms"][0]["state"].asString(), "raised");
  EXPECT_NE(run.Err().find("  after record 1: 1 alarm active, no report\n    alarm t1_c07 251: "
                           "raised in this round"),
            std::string::npos)
      << run.Err();
}

TEST(FchostWords, EachCabinetOfASiteHasItsOwnDataIdInThePluginLogAndItsModelFile) {
  // Both agents serve the same variables, so the differences expected below come from the data ids
  // alone. They are declared before the runs and keep answering until the test ends.
  sim::SnmpdAgent first(sim::CabinetVariables());
  sim::SnmpdAgent second(sim::CabinetVariables());
  FchostRun run;
  fs::create_directories(run.Path("site/ini"));
  // The cabinet of line 2 goes by its line's number; the other by its own.
  WriteFile(run.Path("site/ini/2.ini"), kModel);
  WriteFile(run.Path("site.txt"), "# hall 1\n" + first.Address() + "  feeder-A1\n" +
                                      second.Address() + "  feeder-A2  data_id=7\n");
  // One at a time: the plug-in's lines of devices set up at the same time
  // can meet in the middle of a line.
  ASSERT_EQ(run.Run({"--targets", "site.txt", "--workdir", "site", "--json", "--records",
                     "r.jsonl", "--parallel", "1"}),
            0)
      << run.Err();
  // Keyed by cabinet name, so the test does not depend on the order in which the cabinets are
  // printed.
  std::map<std::string, Json::Value> lines;
  for (const std::string& line : Lines(run.Out())) {
    const Json::Value object = ParseJson(line);
    if (object.isMember("summary")) continue;  // the last line sums the site up
    lines[object["cabinet"].asString()] = object;
  }
  // The size is checked first because operator[] on the map would add an empty value for a cabinet
  // that is not there.
  ASSERT_EQ(lines.size(), 2u) << run.Out();
  EXPECT_EQ(lines["feeder-A1"]["data_id"].asUInt(), 2u);
  EXPECT_EQ(lines["feeder-A2"]["data_id"].asUInt(), 7u);

  const std::string log = ReadFile(run.Path("fchost-plugin.log"));
  const auto logLines = Lines(log);
  // Compares whole lines. The bare "parse ini/yaml filename:" expected below is the line with no
  // file after it, and a search for part of a line would also count the one that names 2.ini.
  const auto count = [&logLines](const std::string& line) {
    std::size_t n = 0;
    for (const std::string& l : logLines) n += l == line ? 1 : 0;
    return n;
  };
  EXPECT_EQ(count("parse ini/yaml filename:./ini/2.ini"), 1u) << log;
  // The 2 is the number of signals under [AI] in kModel, so this changes when a line is added
  // there.
  EXPECT_EQ(count("AI 2"), 1u) << log;
  EXPECT_EQ(count("data_id:7 model:feedercabinet b ini not found"), 1u) << log;
  EXPECT_EQ(count("parse ini/yaml filename:"), 1u) << log;
  // Neither cabinet may fall back to data id 1.
  EXPECT_EQ(log.find("data_id:1 "), std::string::npos) << log;

  std::map<std::string, Json::Value> records;
  for (const Json::Value& record : Records(run)) records[record["cabinet"].asString()] = record;
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records["feeder-A1"]["data_id"].asUInt(), 2u);
  EXPECT_EQ(records["feeder-A1"]["names"],
            ParseJson(R"({"t1_c07": "Phase A voltage", "t2_c03": "Outlet 1 state"})"));
  EXPECT_EQ(records["feeder-A2"]["data_id"].asUInt(), 7u);
  EXPECT_EQ(records["feeder-A2"]["names"], Json::Value(Json::objectValue));
  // The site's objects name the fields as the records do.
  for (const char* cabinet : {"feeder-A1", "feeder-A2"}) {
    EXPECT_EQ(lines[cabinet]["names"], records[cabinet]["names"]) << cabinet;
    EXPECT_EQ(lines[cabinet]["alarms"], Json::Value(Json::arrayValue)) << cabinet;
  }

  // A site's alarms are in its records, each with its cabinet, and in its
  // objects; the plug-in's log gets only the plug-in's lines.
  FchostRun alarms;
  // The limit of 230 lies just under the 230.4 that the first test expects of t1_c07, so the alarm
  // is raised without a --sim-value.
  WriteFile(alarms.Path("s.json"),
            R"({"appSetting": {"b_mode": 5}, "thresholdSetting": {"va": {"ID": "0101001",
                "SignalName": "t1_c07", "UpValue": 230, "UpReconverValue": 225,
                "UpAlarmLevel": 2}}})");
  WriteFile(alarms.Path("site.txt"), first.Address() + " A1\n");
  ASSERT_EQ(alarms.Run({"--targets", "site.txt", "--settings", "s.json", "--signal-values",
                        "--records", "r.jsonl", "--json"}),
            0)
      << alarms.Err();
  const auto alarmRecords = Records(alarms);
  ASSERT_EQ(alarmRecords.size(), 1u);
  EXPECT_EQ(alarmRecords[0]["cabinet"].asString(), "A1");
  EXPECT_EQ(alarmRecords[0]["alarms"][0]["state"].asString(), "raised");
  EXPECT_EQ(ReadFile(alarms.Path("fchost-plugin.log")).find("alarm"), std::string::npos);
  const auto objects = Lines(alarms.Out());
  ASSERT_EQ(objects.size(), 2u) << alarms.Out();  // the cabinet's, then the summary
  const Json::Value object = ParseJson(objects[0]);
  EXPECT_EQ(object["cabinet"].asString(), "A1");
  EXPECT_EQ(object["names"], Json::Value(Json::objectValue)) << objects[0];  // mode 5 names none
  // The site's object and the record must tell the same alarms. The checks after the loop then pin
  // down what the one alarm is.
  for (const char* member : {"alarms", "cleared", "reports"}) {
    EXPECT_EQ(object[member], alarmRecords[0][member]) << member;
  }
  ASSERT_EQ(object["alarms"].size(), 1u) << objects[0];
  EXPECT_EQ(object["alarms"][0]["signal"].asString(), "t1_c07");
  EXPECT_EQ(object["alarms"][0]["limit"].asFloat(), 230.0f);

  // One data id is one cabinet's; --data-id is a single run's.
  FchostRun clash;
  WriteFile(clash.Path("site.txt"), first.Address() + " data_id=2\n" + second.Address() + "\n");
  EXPECT_EQ(clash.Run({"--targets", "site.txt"}), 2);
  EXPECT_EQ(clash.Err(), "fchost: site.txt:2: data id 2 is already that of line 1 (a line without "
                         "data_id= goes by its number)\n");
  FchostRun flag;
  WriteFile(flag.Path("site.txt"), first.Address() + "\n");
  // The flag is refused even though the targets file lists a single cabinet.
  EXPECT_EQ(flag.Run({"--targets", "site.txt", "--data-id", "3"}), 2);
  EXPECT_EQ(flag.Err(), "fchost: --data-id is the data id of one cabinet; in a site check each "
                        "cabinet has its own, data_id=N on its line of the targets file, else "
                        "the line's number\n");
}

}  // namespace
