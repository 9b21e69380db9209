/*
 * Follows analog values from a mode 1 pass to the report sent to the host. The pass gives each
 * signal that has a value first to the threshold check under its derived id, then to
 * CheckAOReport, which looks for a setting under the signal's own id and falls back to the derived
 * id. A setting found by fallback is copied to the own id, and from then on the copy holds the
 * last reported value and time. A report that goes out updates both, which moves the base for the
 * next decision.
 */
#include <ctime>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/round_observer.h"
#include "support/round_test_device.h"

namespace {

using round_test::HeldElsewhere;
using round_test::RoundObserver;
using round_test::RoundTestDevice;
using Setting = SMDVDevice::BAOSetting;

// Compares floats exactly, since a copied setting must match bit for bit in value. A NaN in a
// float field would make a setting differ even from itself.
bool SameSetting(const Setting& a, const Setting& b) {
  return a.absoluteEnabled == b.absoluteEnabled && a.absoluteDelta == b.absoluteDelta &&
         a.percentEnabled == b.percentEnabled && a.percentDelta == b.percentDelta &&
         a.periodicEnabled == b.periodicEnabled && a.periodMinutes == b.periodMinutes &&
         a.lastReportTime == b.lastReportTime && a.lastReportValue == b.lastReportValue;
}

Setting Absolute(float last, float delta) {
  Setting s;
  s.absoluteEnabled = true;
  s.absoluteDelta = delta;
  s.lastReportValue = last;
  s.percentDelta = 33.0f;  // disabled, but must travel with a copy
  s.periodMinutes = 7.0f;
  s.lastReportTime = 1234;
  return s;
}

// The observer is attached in the constructor body, after both members exist, so no test can run a
// pass without it.
struct Rig {
  RoundTestDevice device;
  std::shared_ptr<RoundObserver> observer = std::make_shared<RoundObserver>();
  Rig() { device.SetObserver(observer); }
  std::vector<HostCall> Reports() const {
    std::vector<HostCall> out;
    for (const auto& call : observer->Calls()) {
      if (call.name == "CheckAOReport") out.push_back(call);
    }
    return out;
  }
};

// "k0" has no setting under either id and gets the threshold check alone. "k3" has no value and
// "k4" a null one, so both are skipped although settings exist for them, and "unlisted" is ignored
// because the signal map does not name it.
TEST(ModeOneRound, EachValuedSignalGoesToBothChecksUnderItsIds) {
  Rig rig;
  auto& device = rig.device;
  device.b_mode_ = 1;
  device.aiSignalIdMap_["k0"] = {"abcd", "Short"};
  device.aiSignalIdMap_["k1"] = {"1234567890", "Volt A"};
  device.aiSignalIdMap_["k2"] = {"abcdefghij", "Volt B"};
  device.aiSignalIdMap_["k3"] = {"zzzzzzzzzz", "Missing"};
  device.aiSignalIdMap_["k4"] = {"yyyyyyyyyy", "Null"};
  Setting always;
  always.periodicEnabled = true;
  device.baoSettings_["1234567890"] = always;
  device.baoSettings_["abc6efgh1j"] = always;  // only under the derived id
  device.baoSettings_["zzz6zzzz1z"] = always;
  device.baoSettings_["yyyyyyyyyy"] = always;
  Json::Value values;
  values["k0"] = 1.5;
  values["k1"] = 230.5;
  values["k2"] = 7;
  values["k4"] = Json::Value();
  values["unlisted"] = 3;
  device.Stage(values);

  const std::time_t before = std::time(nullptr);
  device.RoundDone();
  const std::time_t after = std::time(nullptr);

  struct Expected {
    const char* name;
    const char* id;
    const char* signalName;  // CheckThreshold only
    double value;
  };
  // The threshold check gets the derived id and the report the original one: "1234567890" becomes
  // "1236567810" by '6' at index 3 and '1' at index 8.
  const std::vector<Expected> expected = {
      {"CheckThreshold", "abc6", "Short", 1.5},
      {"CheckThreshold", "1236567810", "Volt A", 230.5},
      {"CheckAOReport", "1234567890", nullptr, 230.5},
      {"CheckThreshold", "abc6efgh1j", "Volt B", 7},
      {"CheckAOReport", "abcdefghij", nullptr, 7},
  };
  std::vector<HostCall> checks;
  for (const auto& call : rig.observer->Calls()) {
    if (call.name.rfind("Check", 0) == 0) checks.push_back(call);
  }
  ASSERT_EQ(checks.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(checks[i].name, expected[i].name);
    EXPECT_EQ(checks[i].args["id"].asString(), expected[i].id);
    EXPECT_EQ(checks[i].args["value"].asFloat(), static_cast<float>(expected[i].value));
    if (expected[i].signalName != nullptr) {
      EXPECT_EQ(checks[i].args["name"].asString(), expected[i].signalName);
      EXPECT_EQ(checks[i].args["kind"].asInt(), 1);
    }
  }
  const Setting& copied = device.baoSettings_.at("abcdefghij");
  EXPECT_EQ(copied.lastReportValue, 7.0f);
  EXPECT_GE(copied.lastReportTime, static_cast<uint32_t>(before));
  EXPECT_LE(copied.lastReportTime, static_cast<uint32_t>(after));
  EXPECT_TRUE(SameSetting(device.baoSettings_.at("abc6efgh1j"), always));
  EXPECT_TRUE(SameSetting(device.baoSettings_.at("yyyyyyyyyy"), always));
  EXPECT_EQ(device.baoSettings_.count("zzzzzzzzzz"), 0u);
  // Four settings were configured and one was added, the copy made for "abcdefghij". A skipped
  // signal must not leave a copy behind.
  EXPECT_EQ(device.baoSettings_.size(), 5u);
}

// Null is skipped, but text is not: asFloat throws on "abc" and the exception ends the pass before
// the history is saved. The lock must be free again even though the throw comes from the JSON
// library and not from a host call.
TEST(ModeOneRound, MemberTheJsonLibraryCannotReadAsFloatFailsThePass) {
  Rig rig;
  rig.device.b_mode_ = 1;
  rig.device.aiSignalIdMap_["k"] = {"0123456789", "N"};
  rig.device.Stage([] {
    Json::Value v;
    v["k"] = "abc";
    return v;
  }());
  EXPECT_THROW(rig.device.RoundDone(), Json::Exception);
  EXPECT_FALSE(HeldElsewhere(rig.device.mutex_));
  EXPECT_EQ(rig.observer->Count("SaveDeviceHistory"), 0u);
}

// Ids are matched whole, so "0123456789x" does not serve "012345678" although it begins with it.
// The unchanged size shows that the lookup itself adds no entry.
TEST(AnalogReport, NoSettingForEitherIdMeansNoReport) {
  struct Case {
    const char* label;
    std::map<std::string, Setting> settings;
  };
  Setting always;
  always.periodicEnabled = true;
  const std::vector<Case> cases = {
      {"empty", {}},
      {"other ids only", {{"other", always}, {"0123456789x", always}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Rig rig;
    rig.device.baoSettings_ = c.settings;
    EXPECT_FALSE(rig.device.CheckAOReport("012645671", "012345678", 99.0f));
    EXPECT_EQ(rig.device.baoSettings_.size(), c.settings.size());
    EXPECT_TRUE(rig.observer->Calls().empty());
  }
}

TEST(AnalogReport, DerivedIdSettingIsCopiedOnceThenTheSignalsOwnIsUsed) {
  Rig rig;
  const Setting derived = Absolute(10.0f, 2.0f);
  rig.device.baoSettings_["012645671"] = derived;
  struct Step {
    float value;
    bool reported;
    float lastAfter;
  };
  // The allowed band moves with each report. From 10 it is 8 to 12, so 11 is quiet and 12.5 is
  // reported. From 12.5 it is 10.5 to 14.5, so 14 is quiet and 14.6 is reported. From 14.6 the
  // lower bound is 12.6, so 12.5 is reported again.
  const std::vector<Step> steps = {
      {11.0f, false, 10.0f},  // copied, not due: the copy is exact
      {12.5f, true, 12.5f},
      {14.0f, false, 12.5f},  // the base is now the reported value
      {14.6f, true, 14.6f},
      {12.5f, true, 12.5f},
  };
  std::size_t reports = 0;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.value);
    const std::time_t before = std::time(nullptr);
    EXPECT_EQ(rig.device.CheckAOReport("012645671", "012345678", step.value), step.reported);
    ASSERT_EQ(rig.device.baoSettings_.count("012345678"), 1u);
    const Setting& own = rig.device.baoSettings_.at("012345678");
    EXPECT_EQ(own.lastReportValue, step.lastAfter);
    if (step.reported) {
      ++reports;
      EXPECT_GE(own.lastReportTime, static_cast<uint32_t>(before));
      const auto calls = rig.Reports();
      ASSERT_EQ(calls.size(), reports);
      EXPECT_EQ(calls.back().args["id"].asString(), "012345678");
      EXPECT_EQ(calls.back().args["value"].asFloat(), step.value);
    } else {
      EXPECT_EQ(rig.Reports().size(), reports);
      // Before the first report the copy must equal its source in every field, the old report time
      // included; a copy alone does not count as a report.
      if (reports == 0) {
        EXPECT_TRUE(SameSetting(own, derived));
      }
    }
    // Reports are written to the copy, so the derived entry keeps its starting values.
    EXPECT_TRUE(SameSetting(rig.device.baoSettings_.at("012645671"), derived));
  }
}

// The presence of an own setting decides, not whether it is due: with no criterion enabled it
// still blocks the fallback and so silences the signal.
TEST(AnalogReport, SignalsOwnSettingWinsOverTheDerivedOne) {
  Rig rig;
  Setting never;  // no criterion enabled
  Setting always;
  always.periodicEnabled = true;
  rig.device.baoSettings_["012345678"] = never;
  rig.device.baoSettings_["012645671"] = always;
  EXPECT_FALSE(rig.device.CheckAOReport("012645671", "012345678", 5.0f));
  EXPECT_TRUE(rig.Reports().empty());
  EXPECT_TRUE(SameSetting(rig.device.baoSettings_.at("012645671"), always));
}

// The value equals the last one, so the period alone decides: 3600 s have passed against 600
// allowed. The report stamps the current time, and the second call right after it finds the new
// period barely begun.
TEST(AnalogReport, PeriodicReportRestartsThePeriod) {
  Rig rig;
  Setting periodic;
  periodic.periodicEnabled = true;
  periodic.periodMinutes = 10.0f;
  periodic.lastReportTime = static_cast<uint32_t>(std::time(nullptr)) - 3600;
  periodic.lastReportValue = 4.0f;
  rig.device.baoSettings_["012345678"] = periodic;
  EXPECT_TRUE(rig.device.CheckAOReport("012645671", "012345678", 4.0f));
  const uint32_t stamped = rig.device.baoSettings_.at("012345678").lastReportTime;
  EXPECT_GE(stamped, periodic.lastReportTime + 3600);
  EXPECT_FALSE(rig.device.CheckAOReport("012645671", "012345678", 4.0f));
  EXPECT_EQ(rig.Reports().size(), 1u);
}

}  // namespace
