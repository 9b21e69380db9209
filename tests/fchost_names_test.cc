// fchost's words for a record's meaning, pure: the signal names as the
// device reads them, the alarms and reports a round left, and the data ids
// of a site's cabinets.

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/value.h>

#include "host_side/alarm_book.h"
#include "host_side/signal_names.h"
#include "output/alarm_lines.h"
#include "output/record_format.h"
#include "record/feedercabinet_data.h"
#include "site/site_targets.h"
#include "support/device_support.h"
#include "support/model_fixtures.h"
#include "support/output_capture.h"
#include "support/scoped_workdir.h"

namespace {

using fc_test::ParseJson;
using fc_test::ScopedWorkDir;
using fc_test::CoutCapture;
using model_test::MakeDirectory;
using model_test::ModelDevice;
using model_test::WriteFile;

// Calls fchost's own functions in the test process, without running the program. ReadSignalNames
// is held against a ModelDevice set up from the same files, RecordTable and RecordJson are given a
// record of zero bytes, and ParseTargets gets its text directly. AlarmBook is driven as a host
// would drive it: BeginRound, a Take for each host call, then EndRound, whose result is turned
// into words and JSON. Bool() and Report() build those calls by hand, and the book carries its
// state from one round to the next.
const char* kModel =
    "[AI]\n"
    "t1_c07 = 0101001001,Phase A voltage\n"
    "t1_c08 = 0101002001, Phase B, north\n"  // the name keeps its blank and its comma
    "t1_c09 = 0101003001,\n"                 // an empty name names nothing
    "t1_c10 = 0101004001\n"                  // no comma: the id is the name too
    "[ALARM]\nA1 = 200\n";

TEST(FchostNames, TheModelFileAndTheSettingsNameSignalsAsTheDeviceReadsThem) {
  // The model files are written and looked up by relative paths, so the working directory has to
  // be in place before the first of them is made.
  const ScopedWorkDir dir;
  MakeDirectory("ini");
  MakeDirectory("ini/ovanti");
  WriteFile("ini/5.ini", kModel);
  WriteFile("ini/6.yaml", "AI: {}\n");
  // This file holds good names on purpose. If the reader went on from 6.yaml to 6.ini, they would
  // show up where the case expects none.
  WriteFile("ini/6.ini", kModel);
  // Data id 7 has no file of its own, so the lookup ends at the one named after the device type.
  WriteFile("ini/ovanti/feedercabinet.ini", "[AI]\nt2_c03 = 0102003001,Outlet 1 state\n"
                                            "[ALARM]\nA1 = 1\n");
  // Covers the odd forms a setting can take. The mode may be a string, a null SignalName gives no
  // name, the number 25.5 becomes the text "25.5", and an entry that is not an object, such as the
  // 7 here, is passed over.
  const Json::Value mode3 = ParseJson(R"({"appSetting": {"b_mode": "3"}, "thresholdSetting": {
      "t1_c07": {"SignalName": "Phase A voltage", "ID": "0101001"},
      "t1_c08": {"SignalName": null, "ID": "0101002"},
      "t2_c03": {"SignalName": 25.5}, "t1_c09": 7}})");
  struct Case {
    const char* label;
    Json::Value settings;
    uint32_t dataId;
    std::map<std::string, std::string> names;
  };
  const Case cases[] = {
      {"mode 1 by data id", Json::Value(), 5,
       {{"t1_c07", "Phase A voltage"}, {"t1_c08", " Phase B, north"}, {"t1_c10", "0101004001"}}},
      // The device takes the .yaml file first and reads nothing of it.
      {"mode 1, a yaml file first", Json::Value(), 6, {}},
      {"mode 1 by device type, under ovanti/", Json::Value(), 7, {{"t2_c03", "Outlet 1 state"}}},
      {"mode 3", mode3, 5, {{"t1_c07", "Phase A voltage"}, {"t2_c03", "25.5"}}},
      {"mode 5 names nothing", ParseJson(R"({"appSetting": {"b_mode": 5}})"), 5, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const fchost::SignalNames names =
        fchost::ReadSignalNames(c.settings, c.dataId, "feedercabinet");
    // Compares the whole map, so a signal without a name must be absent, not present with an empty
    // text.
    EXPECT_EQ(names.byKey, c.names);
    // The device itself, set up in the same directory, keeps the same names.
    ModelDevice device(c.dataId);
    // The device may hold names in two places, with its AI signals and in SignalNames(), and both
    // are gathered here. Empty names are dropped because ReadSignalNames leaves them out.
    std::map<std::string, std::string> kept;
    {
      // Holds back what the device prints to std::cout. The inner block ends the capture before
      // the comparison.
      const CoutCapture quiet;
      ASSERT_TRUE(device.InitSetting(c.settings));
      for (const auto& [key, signal] : device.AiSignals()) {
        if (!signal.second.empty()) kept[key] = signal.second;
      }
      for (const auto& [key, name] : device.SignalNames()) {
        if (!name.empty()) kept[key] = name;
      }
    }
    EXPECT_EQ(kept, c.names);
  }
  // A report names its signal by its signal id.
  const fchost::SignalNames model = fchost::ReadSignalNames(Json::Value(), 5, "feedercabinet");
  // at() throws for an unknown id, so a missing entry fails the test. The second id comes from the
  // model line without a comma, which must still be found by its id.
  EXPECT_EQ(model.keyBySignalId.at("0101001001"), "t1_c07");
  EXPECT_EQ(model.keyBySignalId.at("0101004001"), "t1_c10");
}

TEST(FchostNames, TheTableAndTheRecordsShowANameBesideTheFieldsThatHaveOne) {
  // With all bytes zero, number fields print as 0 and text fields as "", so each expected line
  // depends only on the name.
  std::vector<unsigned char> record(sizeof(feedercabinet_Data_t), 0);
  // One name each for a number field and a text field, one with a control character, and one whose
  // key is no field and must appear nowhere.
  const fchost::FieldNames names = {{"t1_c07", "Phase A voltage"},
                                    {"t1_c05", "Model"},
                                    {"t1_c08", "bell\a"},
                                    {"U1", "no field of the record"}};
  const std::string table = fchost::RecordTable(record, 1, {}, names);
  EXPECT_NE(table.find("\n    t1_c07 0  Phase A voltage\n"), std::string::npos) << table;
  EXPECT_NE(table.find("\n    t1_c05 \"\"  Model\n"), std::string::npos) << table;
  // The table puts a name with a control character in quotes and writes the character as \x07, so
  // it cannot reach the terminal. The JSON carries the same name with its own escape.
  EXPECT_NE(table.find("\n    t1_c08 0  \"bell\\x07\"\n"), std::string::npos) << table;
  EXPECT_NE(table.find("\n    t1_c09 0\n"), std::string::npos) << table;
  EXPECT_EQ(table.find("U1"), std::string::npos);
  const Json::Value json = ParseJson(fchost::RecordJson(record, {}, names));
  EXPECT_EQ(json["names"], ParseJson(R"({"t1_c05": "Model", "t1_c07": "Phase A voltage",
                                         "t1_c08": "bell\u0007"})"));
  EXPECT_EQ(json["t1_c07"].asFloat(), 0.0f);
  // With no alarms passed in, the member is still there as an empty array, so a reader of the
  // records need not test for it.
  EXPECT_EQ(json["alarms"], Json::Value(Json::arrayValue));
  EXPECT_EQ(ParseJson(fchost::RecordJson(record))["names"], Json::Value(Json::objectValue));
}

// Builds the call a device makes for one limit of one signal. The caller sets active itself, so
// value and active have to be kept in step with the limits in the settings by hand.
HostCall Bool(const char* signal, const char* alarmId, const char* value, bool active,
              const char* message) {
  HostCall call;
  call.name = "CheckThresholdBool";
  call.args["level"] = 2;
  call.args["name"] = signal;
  call.args["alarmId"] = alarmId;
  call.args["valueText"] = value;
  call.args["message"] = message;
  call.args["active"] = active;
  call.args["kind"] = 1;
  return call;
}

HostCall Report(const char* id, float value) {
  HostCall call;
  call.name = "CheckAOReport";
  call.args["id"] = id;
  call.args["value"] = value;
  return call;
}

TEST(FchostNames, AlarmsStandFromTheRoundThatRaisedThemUntilOneClearsThem) {
  // The upper limit clears below it, at 245, and the lower limit above it, at 12. The calls carry
  // no recovery value, so the 245 and 12 in the words can only come from these settings.
  const Json::Value settings = ParseJson(R"({"appSetting": {"b_mode": 5}, "thresholdSetting": {
      "a": {"ID": "0101001", "SignalName": "t1_c07", "UpValue": 250, "UpReconverValue": 245,
            "UpAlarmLevel": 2},
      "b": {"ID": "0101002", "SignalName": "t1_c08", "LowValue": 10, "LowReconverValue": 12,
            "LowAlarmLevel": 2}}})");
  fchost::SignalNames names;
  names.byKey["t1_c07"] = "Phase A voltage";
  fchost::AlarmBook book(settings, names);
  struct Round {
    std::vector<HostCall> calls;
    std::string words;  // what the table says after the round
    std::vector<std::string> states;  // of the active alarms in the JSON
  };
  const std::string up = "; level 2, alarm id \"0101001001\"";
  const std::string low = "; level 2, alarm id \"0101002003\"";
  // t1_c07 goes through 240, 251, 248 and 244: quiet, raised, held between 245 and 250, cleared.
  // t1_c08 goes through 11, 10, no value, 9.5 and 12. It is raised at 10 because reaching the
  // limit counts, kept while there is no value, active again at 9.5 and cleared at 12. In the
  // words, cleared alarms follow the active ones, whatever the order of the calls.
  const Round rounds[] = {
      {{Bool("t1_c07", "0101001001", "240", false, ""),
        Bool("t1_c08", "0101002003", "11", false, "")},
       "  after record 1: 0 alarms active, no report\n",
       {}},
      {{Bool("t1_c07", "0101001001", "251", true, "当前值251高于阈值:250"),
        Bool("t1_c08", "0101002003", "10", true, "当前值10低于阈值:10")},
       "  after record 2: 2 alarms active, no report\n"
       "    alarm t1_c07 251  Phase A voltage: raised in this round: at or above its upper limit "
       "250, clears at 245 or below" + up + ", message \"当前值251高于阈值:250\"\n"
       "    alarm t1_c08 10: raised in this round: at or below its lower limit 10, clears at 12 "
       "or above" + low + ", message \"当前值10低于阈值:10\"\n",
       {"raised", "raised"}},
      // No value for t1_c08 this round: the device keeps its state.
      {{Bool("t1_c07", "0101001001", "248", true, "当前值248高于阈值:250")},
       "  after record 3: 2 alarms active, no report\n"
       "    alarm t1_c07 248  Phase A voltage: held since record 2: under its upper limit 250 "
       "again, but not yet at 245 or below, where it clears" + up +
           ", message \"当前值248高于阈值:250\"\n"
       "    alarm t1_c08: active since record 2, no value this round (10 in record 2): its "
       "state stands; its lower limit 10, clears at 12 or above" + low +
           ", message \"当前值10低于阈值:10\"\n",
       {"held", "kept"}},
      {{Bool("t1_c07", "0101001001", "244", false, ""),
        Bool("t1_c08", "0101002003", "9.5", true, "当前值9.5低于阈值:10")},
       "  after record 4: 1 alarm active, 1 cleared, no report\n"
       "    alarm t1_c08 9.5: active since record 2: at or below its lower limit 10, clears at "
       "12 or above" + low + ", message \"当前值9.5低于阈值:10\"\n"
       "    alarm t1_c07 244  Phase A voltage: cleared in this round, at 245 or below (raised "
       "in record 2)" + up + "\n",
       {"active"}},
      {{Bool("t1_c08", "0101002003", "12", false, "")},
       "  after record 5: 0 alarms active, 1 cleared, no report\n"
       "    alarm t1_c08 12: cleared in this round, at 12 or above (raised in record 2)" + low +
           "\n",
       {}},
      // A round without alarm calls and without alarms says nothing.
      {{}, "", {}},
  };
  std::size_t record = 0;
  for (const Round& round : rounds) {
    // Also moves the record number on, so it must stay ahead of BeginRound. The first round is
    // record 1.
    SCOPED_TRACE(++record);
    book.BeginRound(record);
    for (const HostCall& call : round.calls) book.Take(call);
    const fchost::RoundAlarms left = book.EndRound();
    EXPECT_EQ(fchost::RoundAlarmsText(left), round.words);
    // RoundAlarmsJson gives bare members meant to go inside a record's object, so they need braces
    // before they can be parsed.
    const Json::Value json = ParseJson("{" + fchost::RoundAlarmsJson(left) + "}");
    // Cleared alarms are listed under their own member and are not counted here.
    ASSERT_EQ(json["alarms"].size(), round.states.size());
    for (Json::ArrayIndex i = 0; i < json["alarms"].size(); ++i) {
      EXPECT_EQ(json["alarms"][i]["state"].asString(), round.states[i]);
      // Holds for each round because both alarms are raised in round 2 and neither is raised a
      // second time.
      EXPECT_EQ(json["alarms"][i]["since_record"].asUInt(), 2u);
    }
  }
}

TEST(FchostNames, ReportsSayTheirSignalAndThePreviousReportOfTheRun) {
  fchost::SignalNames names;
  names.byKey["t1_c07"] = "Phase A voltage";
  names.keyBySignalId["0101001001"] = "t1_c07";
  // Null settings hold no limits. The reports need only the names and the map from signal id to
  // field.
  fchost::AlarmBook book(Json::Value(), names);
  // A CheckThreshold call raises no alarm here. It only adds to the count of signals handed to the
  // host's threshold check.
  HostCall check;
  check.name = "CheckThreshold";
  check.args["id"] = "0106001011";
  check.args["name"] = "Phase A voltage";
  check.args["value"] = 230.5;
  check.args["kind"] = 1;
  book.BeginRound(1);
  book.Take(check);
  book.Take(Report("0101001001", 230.5f));
  // This id is not in keyBySignalId, so the report shows the id itself in place of a field and a
  // name.
  book.Take(Report("0109009009", 7.0f));
  EXPECT_EQ(fchost::RoundAlarmsText(book.EndRound()),
            "  after record 1: 0 alarms active, 2 reports; 1 signal to the host's threshold "
            "check, whose limits only a real host holds\n"
            "    report t1_c07 230.5  Phase A voltage: signal id \"0101001001\", its first report "
            "in this run\n"
            "    report signal id \"0109009009\" 7: its first report in this run\n");
  // A round without calls comes between the two reports. The next one must still refer to 230.5 in
  // record 1, not to the round just before it.
  book.BeginRound(2);
  book.EndRound();
  book.BeginRound(3);
  book.Take(Report("0101001001", 240.0f));
  const fchost::RoundAlarms third = book.EndRound();
  EXPECT_NE(fchost::RoundAlarmsText(third).find("report t1_c07 240  Phase A voltage: signal id "
                                                "\"0101001001\", last reported 230.5 in record 1"),
            std::string::npos);
  const Json::Value json = ParseJson("{" + fchost::RoundAlarmsJson(third) + "}");
  EXPECT_EQ(json["reports"], ParseJson(R"([{"signal_id": "0101001001", "signal": "t1_c07",
      "name": "Phase A voltage", "value": 240, "last_value": 230.5, "last_record": 1}])"));
}

TEST(FchostNames, ACabinetsDataIdIsItsOwnOrItsLinesNumber) {
  const auto targets = fchost::ParseTargets(
      "# site\n192.0.2.1 A1\n192.0.2.2 A2 data_id=4294967295\n192.0.2.3 data_id=\"0\" A3\n",
      "site.txt");
  ASSERT_EQ(targets.size(), 3u);
  EXPECT_EQ(targets[0].dataId, 2u);
  EXPECT_EQ(targets[1].dataId, 4294967295u);
  EXPECT_EQ(targets[1].name, "A2");
  EXPECT_EQ(targets[2].dataId, 0u);
  EXPECT_EQ(targets[2].name, "A3");
  struct Case {
    const char* text;
    const char* fault;
  };
  const Case cases[] = {
      {"192.0.2.1 data_id=x\n", "f:1: data_id wants a whole number from 0 to 4294967295, not 'x'"},
      {"192.0.2.1 data_id=4294967296\n",
       "f:1: data_id wants a whole number from 0 to 4294967295, not '4294967296'"},
      {"192.0.2.1 data_id=-1\n",
       "f:1: data_id wants a whole number from 0 to 4294967295, not '-1'"},
      {"192.0.2.1 data_id=\n", "f:1: data_id wants a whole number from 0 to 4294967295, not ''"},
      {"192.0.2.1 data_id=3 data_id=4\n", "f:1: data_id is given twice"},
      {"192.0.2.1 data_id=9\n192.0.2.2 data_id=9\n", "f:2: data id 9 is already that of line 1"},
      {"192.0.2.1\n192.0.2.2 data_id=1\n", "f:2: data id 1 is already that of line 1"},
      {"192.0.2.1 data_id=2\n192.0.2.2\n",
       "f:2: data id 2 is already that of line 1 (a line without data_id= goes by its number)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      // Text that is accepted must fail the case, and an exception of another type is not caught
      // here, so it fails the test as well.
      fchost::ParseTargets(c.text, "f");
      ADD_FAILURE() << "no fault";
    } catch (const fchost::TargetsError& e) {
      EXPECT_STREQ(e.what(), c.fault);
    }
  }
}

}  // namespace
