// The per-signal checks against the simulated cabinet: they fire on the
// record's float fields with appSetting.signal_values, and stay silent
// without it.
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/value.h>

#include "record/field_map.h"
#include "sim/value_overrides.h"
#include "support/device_support.h"
#include "support/model_fixtures.h"
#include "support/output_capture.h"
#include "support/scoped_workdir.h"

namespace {

using fc_test::ParseJson;

// Scans fc::kFieldMap by name and returns the table's own entry, so its address can be kept in the
// overrides below. An unknown name throws, so a misspelt field fails the test at once.
const fc::FieldEntry& Field(const std::string& name) {
  for (const fc::FieldEntry& field : fc::kFieldMap) {
    if (name == field.name) return field;
  }
  throw std::logic_error("no field " + name);
}

// Stream formatting gives at most six significant digits and no trailing zeros: 251 becomes "251"
// and 230.5 stays "230.5", where std::to_string would write "251.000000".
std::string Number(const Json::Value& value) {
  std::ostringstream text;
  text << value.asFloat();
  return text.str();
}

// The per-signal host calls, one text each, in call order.
std::vector<std::string> SignalCalls(const RecordingObserver& host) {
  std::vector<std::string> calls;
  for (const HostCall& call : host.Calls()) {
    const Json::Value& a = call.args;
    if (call.name == "CheckThresholdBool") {
      // The message stands in brackets so that an empty one still shows, as "[]", in the expected
      // texts.
      calls.push_back("bool " + std::to_string(a["level"].asInt()) + " " + a["name"].asString() +
                      " " + a["alarmId"].asString() + " " + a["valueText"].asString() + " [" +
                      a["message"].asString() + "] " + (a["active"].asBool() ? "on" : "off") +
                      " " + std::to_string(a["kind"].asInt()));
    } else if (call.name == "CheckThreshold") {
      calls.push_back("threshold " + a["id"].asString() + " " + a["name"].asString() + " " +
                      Number(a["value"]) + " " + std::to_string(a["kind"].asInt()));
    } else if (call.name == "CheckAOReport") {
      calls.push_back("report " + a["id"].asString() + " " + Number(a["value"]));
    }
  }
  return calls;
}

struct Case {
  const char* label;
  int mode;
  const char* thresholdSetting;  // JSON, mode 5
  std::vector<std::string> steps;  // t1_c07, one value per cycle
  std::vector<std::string> expected;  // with signal_values 1
};

// Mode 1 reads this model file: a float field, a text field and a key that
// names no field.
constexpr const char* kModelFile =
    "[AI]\n"
    "t1_c07 = 0101001001,Phase A voltage\n"
    "t1_c05 = 0101002001,Model\n"
    "U1 = 0101003001,Unknown\n"
    "[ALARM]\n"
    "A1 = 200\n";

TEST(SignalValuesOnTheCabinet, ChecksFireOnTheCabinetsValuesOnlyWhenAskedFor) {
  // In the first case 251 is over the limit 250 and raises; 248.5 is under 250 but not under the
  // recovery value 245, so the alarm stays on; 244 clears it. Entries "b" and "c" add no call:
  // t1_c05 is no float field and U1 names no field. In the last case 232 is only 1.5 from the
  // reported 230.5, less than the delta of 5, so no report follows; 240 is 9.5 away and is
  // reported.
  const Case cases[] = {
      {"mode 5: raised in the first round, held, cleared below the recovery value", 5,
       R"({"a": {"ID": "A", "SignalName": "t1_c07", "UpValue": 250, "UpReconverValue": 245,
                 "UpAlarmLevel": 2},
           "b": {"ID": "B", "SignalName": "t1_c05", "UpValue": 1, "UpReconverValue": 0,
                 "UpAlarmLevel": 1},
           "c": {"ID": "C", "SignalName": "U1", "LowValue": 1, "LowReconverValue": 2,
                 "LowAlarmLevel": 1}})",
       {"251", "248.5", "244"},
       {"bool 2 t1_c07 A001 251 [当前值251高于阈值:250] on 1",
        "bool 2 t1_c07 A001 248.5 [当前值248.5高于阈值:250] on 1",
        "bool 2 t1_c07 A001 244 [] off 1"}},
      {"mode 5: a lower limit, nothing to raise", 5,
       R"({"a": {"ID": "A", "SignalName": "t1_c07", "LowValue": 200, "LowReconverValue": 205,
                 "LowAlarmLevel": 3}})",
       {"230.5"},
       {"bool 3 t1_c07 A003 230.5 [] off 1"}},
      {"mode 1: the derived id, and a report whenever the absolute criterion holds", 1, "",
       {"230.5", "232", "240"},
       {"threshold 0106001011 Phase A voltage 230.5 1", "report 0101001001 230.5",
        "threshold 0106001011 Phase A voltage 232 1",
        "threshold 0106001011 Phase A voltage 240 1", "report 0101001001 240"}},
  };
  for (const Case& c : cases) {
    // The second pass runs the same device, values and limits without the setting and expects no
    // per-signal call.
    for (const bool on : {true, false}) {
      SCOPED_TRACE(std::string(c.label) + (on ? ", signal_values 1" : ", setting absent"));
      fc_test::ScopedWorkDir workDir;
      model_test::WriteFile("ini/258.ini", kModelFile);
      // The same overrides build the agent's first values and drive each later cycle, so both must
      // name the same field and steps.
      const std::vector<sim::FieldOverride> overrides = {{&Field("t1_c07"), c.steps}};
      sim::SnmpdAgent agent(sim::CabinetVariablesWith(overrides));

      auto host = std::make_shared<RecordingObserver>();
      fc_test::ProbeDevice device;
      fc_test::Attach(device, 258, agent.Address(), host);
      SMDVDevice::BAOSetting report;
      report.absoluteEnabled = true;
      report.absoluteDelta = 5;
      // This is the id that the model file gives t1_c07, which ties the report criterion to that
      // field.
      device.SetBAOSettings({{"0101001001", report}});
      Json::Value setting(Json::objectValue);
      setting["appSetting"]["b_mode"] = c.mode;
      setting["appSetting"]["snmp_timeout_ms"] = 2000;
      if (on) setting["appSetting"]["signal_values"] = "1";
      if (c.mode == 5) setting["thresholdSetting"] = ParseJson(c.thresholdSetting);
      {
        fc_test::CoutCapture quiet;
        device.InitSetting(setting);
        // The cycle's value must be served before the refresh that reads it; the other way round
        // each round would see the step before.
        for (long cycle = 0; cycle < static_cast<long>(c.steps.size()); ++cycle) {
          sim::ServeCycle(agent, overrides, cycle);
          device.RefreshStatus();
        }
      }
      // One SendSP for each cycle proves that every round ran to its end. Without this, an empty
      // call list in the pass without the setting could just mean that polling failed.
      ASSERT_EQ(host->Count("SendSP"), c.steps.size());
      EXPECT_EQ(SignalCalls(*host), on ? c.expected : std::vector<std::string>{});
      EXPECT_EQ(host->Count("SaveDeviceHistory"), c.steps.size());
    }
  }
}

}  // namespace
