/*
 * Checks alarm limits through whole mode 5 passes rather than through the decision function alone.
 * A pass walks the four threshold tables, looks up the current value for each key, decides the new
 * state from the flag stored in the entry, and tells the host with CheckThresholdBool. The flag
 * stays in the table between passes, so a sequence of passes on one device shows the hysteresis.
 */
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/round_observer.h"
#include "support/round_test_device.h"

namespace {

using round_test::RoundObserver;
using round_test::RoundTestDevice;
using Map = RoundTestDevice::ThresholdMap;

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Returns a reference into the device, so a test can both fill the table and read back its flags.
// Any kind other than 1, 2 or 3 selects low2ThresholdMap_.
Map& Table(RoundTestDevice& device, int kind) {
  switch (kind) {
    case 1: return device.upThresholdMap_;
    case 2: return device.up2ThresholdMap_;
    case 3: return device.lowThresholdMap_;
    default: return device.low2ThresholdMap_;
  }
}

struct Rig {
  RoundTestDevice device;
  std::shared_ptr<RoundObserver> observer = std::make_shared<RoundObserver>();
  Rig() {
    device.SetObserver(observer);
    device.b_mode_ = 5;
  }
  // One pass with `values` as the current values; the threshold calls it made.
  std::vector<HostCall> Pass(const Json::Value& values) {
    // Calls of earlier passes are dropped, but the device keeps its tables, so the active flags
    // carry over into this pass.
    observer->Clear();
    device.Stage(values);
    device.RoundDone();
    std::vector<HostCall> bools;
    for (const auto& call : observer->Calls()) {
      if (call.name == "CheckThresholdBool") bools.push_back(call);
    }
    return bools;
  }
};

Json::Value One(const char* name, const Json::Value& value) {
  Json::Value values(Json::objectValue);
  values[name] = value;
  return values;
}

TEST(ThresholdCheck, HysteresisOverSuccessivePasses) {
  struct Case {
    const char* label;
    int kind;  // 1, 2 upper; 3, 4 lower
    float limit;
    float recovery;
    std::vector<double> values;
    std::vector<bool> active;
    std::vector<std::string> messages;
  };
  // For 50/45 the values run as follows: 49 is below the limit, 50 raises, 47 lies between
  // recovery and limit and keeps the alarm, 45 clears, and 46 is in the same band as 47 but keeps
  // the alarm off. With recovery 60 the constant 55 raises, clears and raises again.
  const std::vector<Case> cases = {
      {"upper 50/45", 1, 50, 45, {49, 50, 47, 45, 46}, {false, true, true, false, false},
       {"", "当前值50高于阈值:50", "当前值47高于阈值:50", "", ""}},
      {"second upper 50/45", 2, 50, 45, {49, 50, 47, 45, 46}, {false, true, true, false, false},
       {"", "当前值50高于阈值:50", "当前值47高于阈值:50", "", ""}},
      {"lower 10/12", 3, 10, 12, {11, 10, 11, 12}, {false, true, true, false},
       {"", "当前值10低于阈值:10", "当前值11低于阈值:10", ""}},
      {"second lower 10/12", 4, 10, 12, {11, 10, 11, 12}, {false, true, true, false},
       {"", "当前值10低于阈值:10", "当前值11低于阈值:10", ""}},
      {"recovery above upper limit", 1, 50, 60, {55, 55, 55}, {true, false, true},
       {"当前值55高于阈值:50", "", "当前值55高于阈值:50"}},
      {"NaN neither raises nor clears", 1, 50, 45, {kNaN, 60, kNaN, 40},
       {false, true, true, false}, {"", "当前值60高于阈值:50", "当前值nan高于阈值:50", ""}},
      {"lower NaN", 3, 10, 12, {kNaN, 5, kNaN, 20}, {false, true, true, false},
       {"", "当前值5低于阈值:10", "当前值nan低于阈值:10", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Rig rig;
    Table(rig.device, c.kind)["sig"] = {"ID7" + std::string("00") + std::to_string(c.kind),
                                        c.limit, c.recovery, false, 3};
    for (std::size_t pass = 0; pass < c.values.size(); ++pass) {
      SCOPED_TRACE("pass " + std::to_string(pass));
      const auto calls = rig.Pass(One("sig", c.values[pass]));
      // The host is called on every pass, also when the state did not change or the alarm is idle.
      ASSERT_EQ(calls.size(), 1u);
      const Json::Value& args = calls[0].args;
      EXPECT_EQ(args["active"].asBool(), c.active[pass]);
      EXPECT_EQ(args["message"].asString(), c.messages[pass]);
      // A NaN has to be sorted out first, since converting it to int is undefined. The other
      // values are whole numbers, so the cast loses nothing.
      const std::string text = std::isnan(c.values[pass])
                                   ? "nan"
                                   : std::to_string(static_cast<int>(c.values[pass]));
      EXPECT_EQ(args["valueText"].asString(), text);
      EXPECT_EQ(args["level"].asInt(), 3);
      EXPECT_EQ(args["name"].asString(), "sig");
      EXPECT_EQ(args["alarmId"].asString(), "ID700" + std::to_string(c.kind));
      EXPECT_EQ(args["kind"].asInt(), 1);
      EXPECT_EQ(std::get<3>(Table(rig.device, c.kind)["sig"]), c.active[pass]);
    }
  }
}

// Values arrive as doubles and are narrowed to float before printing, which is why 0.1 shows as
// 0.100000001. The limit also serves as recovery, and 25.5 against 25.5 raises because reaching
// the limit is enough. The last row is idle: it still carries a value text, but no message.
TEST(ThresholdCheck, NumberTextsOfValueAndLimit) {
  struct Case {
    double value;
    float limit;
    const char* valueText;
    const char* message;
  };
  const std::vector<Case> cases = {
      {0.1, 0.05f, "0.100000001", "当前值0.100000001高于阈值:0.0500000007"},
      {25.5, 25.5f, "25.5", "当前值25.5高于阈值:25.5"},
      {100, 1.0f, "100", "当前值100高于阈值:1"},
      {1e10, 0.1f, "1e+10", "当前值1e+10高于阈值:0.100000001"},
      {1, 100.0f, "1", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.valueText);
    Rig rig;
    rig.device.upThresholdMap_["v"] = {"V001", c.limit, c.limit, false, 1};
    const auto calls = rig.Pass(One("v", c.value));
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].args["valueText"].asString(), c.valueText);
    EXPECT_EQ(calls[0].args["message"].asString(), c.message);
  }
}

// The JSON type decides, not whether the content could be converted: "60" and true are skipped
// here, whereas a mode 1 pass throws on text it cannot read. Entry "t" comes after "s" and proves
// that a skipped entry does not end the walk.
TEST(ThresholdCheck, EntriesWithoutANumberAreSkippedAndKeepTheirFlag) {
  struct Case {
    const char* label;
    Json::Value value;  // null: member missing
    bool present;
    bool evaluated;
  };
  Json::Value array(Json::arrayValue);
  array.append(60);
  Json::Value object(Json::objectValue);
  object["x"] = 60;
  const std::vector<Case> cases = {
      {"missing", Json::Value(), false, false},
      {"null", Json::Value(), true, false},
      {"text that reads as a number", Json::Value("60"), true, false},
      {"bool", Json::Value(true), true, false},
      {"array", array, true, false},
      {"object", object, true, false},
      {"int", Json::Value(60), true, true},
      {"unsigned", Json::Value(60u), true, true},
      {"double", Json::Value(60.0), true, true},
  };
  for (bool activeBefore : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.label) + (activeBefore ? ", active" : ", idle"));
      Rig rig;
      rig.device.upThresholdMap_["s"] = {"S001", 50, 45, activeBefore, 1};
      rig.device.upThresholdMap_["t"] = {"T001", 50, 45, false, 1};
      Json::Value values(Json::objectValue);
      if (c.present) values["s"] = c.value;
      values["t"] = 60;
      const auto calls = rig.Pass(values);
      ASSERT_EQ(calls.size(), c.evaluated ? 2u : 1u);
      EXPECT_EQ(calls.back().args["name"].asString(), "t");
      EXPECT_TRUE(std::get<3>(rig.device.upThresholdMap_["t"]));
      // The evaluated value 60 is over the limit, so the flag ends up true from either start. A
      // skipped entry keeps what it had, so an active alarm survives a missing value.
      EXPECT_EQ(std::get<3>(rig.device.upThresholdMap_["s"]), c.evaluated || activeBefore);
    }
  }
}

// Tables are walked in the order 1 to 4 and each one by key, so "a" comes before "s" although it
// was added later. The value 5 is below 50 and leaves both upper alarms idle, and it is below 10
// and raises both lower ones. The second pass must give the same list, because an unchanged state
// is announced again.
TEST(ThresholdCheck, SameSignalInEveryTableIsCheckedOncePerTableInOrder) {
  Rig rig;
  for (int kind = 1; kind <= 4; ++kind) {
    Table(rig.device, kind)["s"] = {"S00" + std::to_string(kind), kind <= 2 ? 50.0f : 10.0f,
                                    kind <= 2 ? 45.0f : 12.0f, false, kind};
  }
  rig.device.upThresholdMap_["a"] = {"A001", 50, 45, false, 9};  // keyed before "s"
  Json::Value values;
  values["s"] = 5;
  values["a"] = 99;
  for (int pass = 0; pass < 2; ++pass) {
    const auto calls = rig.Pass(values);
    std::vector<std::string> ids;
    std::vector<bool> active;
    for (const auto& call : calls) {
      ids.push_back(call.args["alarmId"].asString());
      active.push_back(call.args["active"].asBool());
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"A001", "S001", "S002", "S003", "S004"}));
    EXPECT_EQ(active, (std::vector<bool>{true, false, false, true, true}));
    EXPECT_EQ(calls[3].args["message"].asString(), "当前值5低于阈值:10");
  }
}

}  // namespace
