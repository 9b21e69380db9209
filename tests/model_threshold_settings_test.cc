/*
 * Checks how threshold settings turn into rows, one for each complete kind of a signal, and how a
 * device files the rows into four maps keyed by signal name. ParseThresholdSettings is tested on
 * its own first, together with the narrowing of limits to float. The device tests then go through
 * InitSetting, which empties the maps before it fills them, and cover repeated names, unusable
 * settings and a parse that ends in an error.
 */
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <json/value.h>

#include "model/threshold_settings.h"
#include "support/device_support.h"
#include "support/model_fixtures.h"
#include "support/output_capture.h"

// Found by argument lookup from the assertions.
namespace fc {

// Floats are compared exactly, which works because the expected limits are infinities or values a
// float holds exactly, such as 12.5 and 0.75.
bool operator==(const ThresholdRow& a, const ThresholdRow& b) {
  return a.kind == b.kind && a.signalName == b.signalName && a.entry == b.entry;
}

// GoogleTest calls this to show a row in a failure message. The binding gives the order of the
// entry's parts, which the literals in the tests follow too: id, limit, recovery, active, level.
void PrintTo(const ThresholdRow& row, std::ostream* out) {
  const auto& [id, limit, recovery, active, level] = row.entry;
  *out << static_cast<int>(row.kind) << " " << row.signalName << " (" << id << ", " << limit
       << ", " << recovery << ", " << active << ", " << level << ")";
}

}  // namespace fc

namespace {

using fc::ThresholdEntry;
using fc::ThresholdKind;
using fc_test::CoutCapture;
using fc_test::ParseJson;
using model_test::ModeSetting;
using model_test::ModelDevice;
using ThresholdMap = ModelDevice::ThresholdMap;

constexpr float kInf = std::numeric_limits<float>::infinity();

TEST(ModelThresholdSettings, OneSignalObjectBecomesItsCompleteKinds) {
  struct Case {
    const char* name;
    const char* signal;
    std::vector<fc::ThresholdRow> rows;
  };
  // The id is the ID text plus a suffix for the kind: 001 for kUp, 002 for kUp2, 003 for kLow and
  // 004 for kLow2, so ID 17 with a low limit gives "17003". A missing, null or empty value drops
  // its kind, while text without a number counts as 0. The array [1] is no error here, beside an
  // empty LowValue, whereas an object in an otherwise complete kind is one in a later test.
  const std::vector<Case> cases = {
      {"text",
       R"({"ID": "A", "SignalName": "B", "UpValue": "250", "UpReconverValue": "245", "UpAlarmLevel": "2"})",
       {{ThresholdKind::kUp, "B", {"A001", 250.f, 245.f, false, 2}}}},
      {"numbers",
       R"({"ID": "A", "SignalName": "B", "UpValue": 250, "UpReconverValue": 245, "UpAlarmLevel": 2})",
       {{ThresholdKind::kUp, "B", {"A001", 250.f, 245.f, false, 2}}}},
      {"empty level text",
       R"({"ID": "A", "SignalName": "B", "UpValue": "250", "UpReconverValue": "245", "UpAlarmLevel": ""})",
       {}},
      {"text that is partly or no number",
       R"({"ID": 17, "SignalName": 3, "LowValue": "12.5abc", "LowReconverValue": "abc", "LowAlarmLevel": "x"})",
       {{ThresholdKind::kLow, "3", {"17003", 12.5f, 0.f, false, 0}}}},
      {"all four in code order",
       R"({"ID": "S", "SignalName": "N",
           "Low2Value": -4, "Low2ReconverValue": -3, "Low2AlarmLevel": 4,
           "LowValue": -2, "LowReconverValue": -1, "LowAlarmLevel": 3,
           "Up2Value": 20, "Up2ReconverValue": 19, "Up2AlarmLevel": 2,
           "UpValue": 10, "UpReconverValue": 9, "UpAlarmLevel": "1"})",
       {{ThresholdKind::kUp, "N", {"S001", 10.f, 9.f, false, 1}},
        {ThresholdKind::kUp2, "N", {"S002", 20.f, 19.f, false, 2}},
        {ThresholdKind::kLow, "N", {"S003", -2.f, -1.f, false, 3}},
        {ThresholdKind::kLow2, "N", {"S004", -4.f, -3.f, false, 4}}}},
      {"incomplete kinds are left out",
       R"({"ID": "S", "SignalName": "N",
           "UpValue": 10, "UpReconverValue": 9,
           "Up2Value": 20, "Up2ReconverValue": null, "Up2AlarmLevel": 2,
           "LowValue": "", "LowReconverValue": [1], "LowAlarmLevel": 3,
           "Low2Value": -4, "Low2ReconverValue": -3, "Low2AlarmLevel": 4})",
       {{ThresholdKind::kLow2, "N", {"S004", -4.f, -3.f, false, 4}}}},
      {"beyond float", R"({"ID": "A", "SignalName": "B", "UpValue": 1e300, "UpReconverValue": "-1e300", "UpAlarmLevel": 1})",
       {{ThresholdKind::kUp, "B", {"A001", kInf, -kInf, false, 1}}}},
      {"no ID", R"({"SignalName": "B", "UpValue": 1, "UpReconverValue": 1, "UpAlarmLevel": 1})", {}},
      {"empty ID", R"({"ID": "", "SignalName": "B", "UpValue": 1, "UpReconverValue": 1, "UpAlarmLevel": 1})", {}},
      {"null SignalName", R"({"ID": "A", "SignalName": null, "UpValue": 1, "UpReconverValue": 1, "UpAlarmLevel": 1})", {}},
      {"empty SignalName", R"({"ID": "A", "SignalName": "", "UpValue": 1, "UpReconverValue": 1, "UpAlarmLevel": 1})", {}},
      {"not an object", R"("ID")", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json::Value threshold(Json::objectValue);
    // The member name "m" appears in no row; id and name come from inside the object.
    threshold["m"] = ParseJson(c.signal);
    const fc::ThresholdSettings parsed = fc::ParseThresholdSettings(threshold);
    // Leaving out an incomplete kind or a whole signal is not an error.
    EXPECT_FALSE(parsed.error);
    EXPECT_EQ(parsed.rows, c.rows);
  }
}

TEST(ModelThresholdSettings, NarrowingToFloat) {
  EXPECT_EQ(fc::NarrowToFloat(1.5), 1.5f);
  EXPECT_EQ(fc::NarrowToFloat(std::numeric_limits<float>::max()), std::numeric_limits<float>::max());
  // 1e39 lies beyond the largest float, about 3.4e38. A plain cast of such a double is undefined
  // in C++, so the function has to produce the infinity itself.
  EXPECT_EQ(fc::NarrowToFloat(1e39), kInf);
  EXPECT_EQ(fc::NarrowToFloat(-1e39), -kInf);
  EXPECT_EQ(fc::NarrowToFloat(-std::numeric_limits<double>::infinity()), -kInf);
}

// Round to nearest, as IEEE narrowing: up to half a unit beyond the largest
// float it is still the largest float; from the midpoint (a tie, which goes to
// the even neighbour) on, an infinity.
TEST(ModelThresholdSettings, NarrowingRoundsToNearestAroundTheLargestFloat) {
  constexpr float kMax = std::numeric_limits<float>::max();
  // The largest float is 2^128 - 2^104 and the next step up would be 2^128, so the midpoint is
  // 2^128 - 2^103. A double holds it exactly.
  const double midpoint = std::ldexp(1.0, 128) - std::ldexp(1.0, 103);
  struct Case {
    const char* text;
    float expected;
  };
  // Floats are 2^104, about 2.03e31, apart here. That puts the neighbour below the largest one
  // near 3.40282326e+38, which is closer to 3.4028233e+38 than the largest float is.
  const Case cases[] = {
      {"3.4028234663852886e+38", kMax},  // exactly the largest float
      {"3.40282347e+38", kMax},          // how the device prints it
      {"3.4028235e+38", kMax},
      {"3.40282356779733e+38", kMax},    // just below the midpoint
      {"3.4028235677973366e+38", kInf},  // the midpoint
      {"3.4028236e+38", kInf},
      {"-3.40282347e+38", -kMax},
      {"-3.4028235677973366e+38", -kInf},
      {"3.4028233e+38", std::nextafter(kMax, 0.0f)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(fc::NarrowToFloat(std::strtod(c.text, nullptr)), c.expected);
  }
  // The closest double below the midpoint and the midpoint itself pin the switch to infinity to a
  // single double step.
  EXPECT_EQ(fc::NarrowToFloat(std::nextafter(midpoint, 0.0)), kMax);
  EXPECT_EQ(fc::NarrowToFloat(midpoint), kInf);

  // Through the settings, as an operator writes the limit.
  const fc::ThresholdSettings parsed = fc::ParseThresholdSettings(ParseJson(R"({"m": {
      "ID": "A", "SignalName": "B", "UpValue": "3.40282347e+38",
      "UpReconverValue": 3.40282347e+38, "UpAlarmLevel": 1}})"));
  // Stops the test here if the row is missing, since the next lines index it. One limit was given
  // as text and the other as a number, and both must round to the largest float.
  ASSERT_EQ(parsed.rows.size(), 1u);
  EXPECT_EQ(std::get<1>(parsed.rows[0].entry), kMax);
  EXPECT_EQ(std::get<2>(parsed.rows[0].entry), kMax);
}

TEST(ModelThresholdSettings, DeviceRebuildsTheMapsOnEveryCall) {
  ModelDevice device(258);
  // The maps stand in the order kUp, kUp2, kLow, kLow2. The "old" entries in the first and last
  // must be gone after the call.
  device.SetThresholds({{{"old", {"O001", 1.f, 1.f, true, 1}}}, {}, {}, {{"old", {"O004", 1.f, 1.f, false, 1}}}});
  // The same SignalName twice: the later member by name wins for the kinds
  // it defines; a kind only the earlier one has keeps the earlier entry.
  const Json::Value threshold = ParseJson(R"({
    "m2": {"ID": "Y", "SignalName": "S", "UpValue": 5, "UpReconverValue": 4, "UpAlarmLevel": 2},
    "m1": {"ID": "X", "SignalName": "S", "UpValue": 1, "UpReconverValue": 2, "UpAlarmLevel": 1,
           "LowValue": 0.5, "LowReconverValue": 0.75, "LowAlarmLevel": 3},
    "m3": {"ID": "Z", "SignalName": "T", "Up2Value": "7", "Up2ReconverValue": "6", "Up2AlarmLevel": "1"}
  })");
  {
    CoutCapture out;
    ASSERT_NO_THROW(device.InitSetting(ModeSetting(5, threshold)));
    EXPECT_EQ(out.Lines(), std::vector<std::string>{"InitSetting 258 b_mode_:5"});
  }
  // Json::Value keeps members sorted by name, so m1 is handled before m2 although the text has m2
  // first. For "S" the kUp entry X001 is therefore replaced by Y001, while X003 stays because m2
  // defines no low limit.
  EXPECT_EQ(device.Thresholds(), (std::vector<ThresholdMap>{
                                     {{"S", {"Y001", 5.f, 4.f, false, 2}}},
                                     {{"T", {"Z002", 7.f, 6.f, false, 1}}},
                                     {{"S", {"X003", 0.5f, 0.75f, false, 3}}},
                                     {},
                                 }));
  EXPECT_EQ(device.HostInitSettingCalls(), 1u);

  // Without a usable thresholdSetting every map ends up empty.
  Json::Value withNull = ModeSetting(5);
  withNull["thresholdSetting"] = Json::Value();
  for (const Json::Value& setting :
       {ModeSetting(5), withNull, ModeSetting(5, Json::Value("text")), ModeSetting(5, ParseJson("[1]"))}) {
    // All four maps are filled again for each setting, so one that InitSetting failed to clear
    // would show.
    device.SetThresholds({{{"old", {"O001", 1.f, 1.f, false, 1}}}, {{"old", {}}}, {{"old", {}}}, {{"old", {}}}});
    CoutCapture out;
    ASSERT_NO_THROW(device.InitSetting(setting));
    EXPECT_EQ(device.Thresholds(), std::vector<ThresholdMap>(4));
  }
  // One call from the first part and four from the loop: a setting without usable thresholds still
  // counts as a success.
  EXPECT_EQ(device.HostInitSettingCalls(), 5u);
}

TEST(ModelThresholdSettings, ValueThatIsNoTextFailsAndKeepsWhatCameBefore) {
  ModelDevice device(258);
  device.SetThresholds({{{"old", {"O001", 1.f, 1.f, false, 1}}}, {}, {}, {}});
  // The bad value sits in the middle: the kUp rows of "a" and "b" come before the object in
  // Up2Value, and "c" comes after it.
  const Json::Value threshold = ParseJson(R"({
    "a": {"ID": "A", "SignalName": "SA", "UpValue": 1, "UpReconverValue": 0, "UpAlarmLevel": 1},
    "b": {"ID": "B", "SignalName": "SB", "UpValue": 2, "UpReconverValue": 1, "UpAlarmLevel": 1,
          "Up2Value": {"x": 1}, "Up2ReconverValue": 1, "Up2AlarmLevel": 1},
    "c": {"ID": "C", "SignalName": "SC", "UpValue": 3, "UpReconverValue": 2, "UpAlarmLevel": 1}
  })");
  const fc::ThresholdSettings parsed = fc::ParseThresholdSettings(threshold);
  // The parser does not throw here; it returns the error together with the two rows finished
  // before it.
  EXPECT_TRUE(parsed.error);
  EXPECT_EQ(parsed.rows.size(), 2u);

  CoutCapture out;
  // The device raises the error only after storing those rows. It is the LogicError that jsoncpp
  // throws when a value cannot be converted.
  EXPECT_THROW(device.InitSetting(ModeSetting(5, threshold)), Json::LogicError);
  // "old" is gone as well, so a failed call does not bring back the previous thresholds. "SC" is
  // absent because parsing ended at "b".
  EXPECT_EQ(device.Thresholds(), (std::vector<ThresholdMap>{
                                     {{"SA", {"A001", 1.f, 0.f, false, 1}},
                                      {"SB", {"B001", 2.f, 1.f, false, 1}}},
                                     {},
                                     {},
                                     {},
                                 }));
  // The host call comes after the thresholds, so the error keeps it from happening.
  EXPECT_EQ(device.HostInitSettingCalls(), 0u);
  EXPECT_TRUE(device.MutexFree());

  // The same device must accept a good setting next. SA and SB from the failed call vanish,
  // because this call too starts from empty maps.
  ASSERT_NO_THROW(device.InitSetting(ModeSetting(5, ParseJson(R"({"c": {"ID": "C", "SignalName": "SC",
      "UpValue": 3, "UpReconverValue": 2, "UpAlarmLevel": 1}})"))));
  EXPECT_EQ(device.Thresholds()[0], (ThresholdMap{{"SC", {"C001", 3.f, 2.f, false, 1}}}));
  EXPECT_EQ(device.HostInitSettingCalls(), 1u);
}

}  // namespace
