/*
 * Table-driven tests of the helpers a round uses to rewrite an id, print a float, decide an alarm
 * and decide a report. They work on plain values, so no device or host takes part. DecideThreshold
 * gets the previous alarm state and returns the next one with its message, so hysteresis exists
 * only if the caller feeds the state back. ReportDue gets a setting, a value and a callable clock,
 * and answers whether one of the enabled criteria is met.
 */
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "round/derived_id.h"
#include "round/float_text.h"
#include "round/report_decision.h"
#include "round/threshold_decision.h"

namespace {

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// The rewrite puts '6' at index 3 and '1' at index 8 whatever stood there, so doing it twice gives
// the same id. The length never changes.
TEST(DerivedId, ReplacesIndexThreeAndEightOnlyWhereTheyExist) {
  struct Case {
    std::string signalId;
    std::string derived;
  };
  const std::vector<Case> cases = {
      {"0123456789", "0126456719"},  // ten characters: the other eight unchanged
      {"abcdefghi", "abc6efgh1"},    // nine: both positions exist
      {"abcdefgh", "abc6efgh"},      // eight: index 8 does not exist
      {"abcd", "abc6"},
      {"abc", "abc"},  // neither position exists
      {"", ""},
      {"xyz6xxxx1yy", "xyz6xxxx1yy"},  // already derived
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fc::DerivedId(c.signalId), c.derived) << c.signalId;
  }
}

// Nine digits are enough to tell any two floats apart, so the text exposes the float's own
// rounding: floats near 123456789 lie 8 apart, and the nearest is 123456792. The signs of zero and
// of NaN survive.
TEST(FloatText, NineSignificantDigitsOfTheFloat) {
  struct Case {
    float value;
    const char* text;
  };
  const std::vector<Case> cases = {
      {0.1f, "0.100000001"}, {25.5f, "25.5"},   {100.0f, "100"},
      {1e10f, "1e+10"},      {-0.0f, "-0"},     {123456789.0f, "123456792"},
      {1e-5f, "9.99999975e-06"}, {kNaN, "nan"}, {-kNaN, "-nan"},
      {kInf, "inf"},         {-kInf, "-inf"},
  };
  for (const auto& c : cases) EXPECT_EQ(fc::FloatText(c.value), c.text) << c.text;
}

// An idle upper alarm is raised at value >= limit, and an active one is cleared at value <=
// recovery; the lower alarm mirrors both. With 50 and 45, an active alarm holds at 45.001 and ends
// at 45. A NaN fails every such comparison, so the state passed in comes back.
TEST(ThresholdDecision, LimitRaisesRecoveryClearsNaNChangesNothing) {
  struct Case {
    bool upper;
    bool active;
    float value;
    bool activeAfter;
  };
  // Upper limit 50 / recovery 45; lower limit 10 / recovery 12.
  const std::vector<Case> cases = {
      {true, false, 49.999f, false}, {true, false, 50.0f, true},  {true, false, 51.0f, true},
      {true, true, 45.001f, true},   {true, true, 45.0f, false},  {true, true, 30.0f, false},
      {true, true, 60.0f, true},     {true, false, kNaN, false},  {true, true, kNaN, true},
      {true, false, kInf, true},     {true, true, -kInf, false},
      {false, false, 10.001f, false}, {false, false, 10.0f, true}, {false, false, -5.0f, true},
      {false, true, 11.999f, true},  {false, true, 12.0f, false}, {false, true, 20.0f, false},
      {false, false, kNaN, false},   {false, true, kNaN, true},
  };
  for (const auto& c : cases) {
    const float limit = c.upper ? 50.0f : 10.0f;
    const float recovery = c.upper ? 45.0f : 12.0f;
    const fc::ThresholdDecision d = fc::DecideThreshold(c.active, limit, recovery, c.value, c.upper);
    const std::string label = std::string(c.upper ? "upper" : "lower") +
                              (c.active ? " active " : " idle ") + fc::FloatText(c.value);
    EXPECT_EQ(d.active, c.activeAfter) << label;
    // The message follows the state after the decision, not a change of state: an alarm that
    // merely stays active, even on NaN, still carries its text.
    EXPECT_EQ(d.message, c.activeAfter ? fc::AlarmMessage(c.value, limit, c.upper) : "") << label;
  }
}

TEST(ThresholdDecision, MessageTextShowsValueAndLimit) {
  // The flag alone picks the wording, the numbers are not compared. An active alarm between
  // recovery and limit depends on this: 47 is still reported as above 50.
  EXPECT_EQ(fc::AlarmMessage(47.0f, 50.0f, true), "当前值47高于阈值:50");
  EXPECT_EQ(fc::AlarmMessage(0.1f, 25.5f, false), "当前值0.100000001低于阈值:25.5");
  EXPECT_EQ(fc::AlarmMessage(kNaN, 1e10f, true), "当前值nan高于阈值:1e+10");
}

// A recovery above the limit leaves no band where the alarm can rest. At 55 an idle alarm is
// raised because 55 >= 50, and the next call clears it because 55 <= 60, so the state flips on
// each of the four calls.
TEST(ThresholdDecision, RecoveryAboveUpperLimitAlternates) {
  bool active = false;
  std::vector<bool> seen;
  for (int pass = 0; pass < 4; ++pass) {
    active = fc::DecideThreshold(active, 50.0f, 60.0f, 55.0f, true).active;
    seen.push_back(active);
  }
  EXPECT_EQ(seen, (std::vector<bool>{true, false, true, false}));
}

SMDVDevice::BAOSetting Absolute(float last, float delta) {
  SMDVDevice::BAOSetting s;
  s.absoluteEnabled = true;
  s.absoluteDelta = delta;
  s.lastReportValue = last;
  return s;
}

SMDVDevice::BAOSetting Percent(float last, float percent) {
  SMDVDevice::BAOSetting s;
  s.percentEnabled = true;
  s.percentDelta = percent;
  s.lastReportValue = last;
  return s;
}

SMDVDevice::BAOSetting Periodic(uint32_t lastTime, float minutes) {
  SMDVDevice::BAOSetting s;
  s.periodicEnabled = true;
  s.periodMinutes = minutes;
  s.lastReportTime = lastTime;
  return s;
}

TEST(ReportDecision, Criteria) {
  struct Case {
    const char* label;
    SMDVDevice::BAOSetting setting;
    float value;
    std::time_t now;
    bool due;
  };
  SMDVDevice::BAOSetting disabled;
  disabled.absoluteDelta = 0.0f;
  disabled.lastReportValue = 5.0f;
  // Relative bounds 11 / 9 inside absolute bounds 30 / -10, period 1 min.
  SMDVDevice::BAOSetting wideAbs = Absolute(10.0f, 20.0f);
  wideAbs.percentEnabled = true;
  wideAbs.percentDelta = 10.0f;
  wideAbs.periodicEnabled = true;
  wideAbs.periodMinutes = 1.0f;
  wideAbs.lastReportTime = 1000;
  // Absolute bounds 10.5 / 9.5 inside relative bounds 15 / 5.
  SMDVDevice::BAOSetting narrowAbs = Absolute(10.0f, 0.5f);
  narrowAbs.percentEnabled = true;
  narrowAbs.percentDelta = 50.0f;
  const uint32_t today = 1700000000;  // a float exactly; neighbours are 128 s apart
  // One enabled criterion is enough, and a value exactly on a bound is not due. Relative bounds
  // scale with the last value: 0 makes both bounds 0, and -10 puts the upper bound at -11 and the
  // lower at -9, so every number is past at least one of them. Times are compared as floats: today
  // + 60 rounds down to today, as do + 61 and the tie at + 64, so the period first counts as over
  // at + 65, which rounds up to today + 128.
  const std::vector<Case> cases = {
      {"nothing enabled", disabled, 1e6f, 0, false},
      {"abs 12 = last + delta", Absolute(10, 2), 12.0f, 0, false},
      {"abs 12.5", Absolute(10, 2), 12.5f, 0, true},
      {"abs 7.9", Absolute(10, 2), 7.9f, 0, true},
      {"abs 8 = last - delta", Absolute(10, 2), 8.0f, 0, false},
      {"abs from zero, within", Absolute(0, 2), -2.0f, 0, false},
      {"abs from zero, beyond", Absolute(0, 2), 2.5f, 0, true},
      {"abs NaN", Absolute(10, 2), kNaN, 0, false},
      {"rel 110", Percent(100, 10), 110.0f, 0, false},
      {"rel 90", Percent(100, 10), 90.0f, 0, false},
      {"rel 111", Percent(100, 10), 111.0f, 0, true},
      {"rel 89", Percent(100, 10), 89.0f, 0, true},
      {"rel last 0, value 0", Percent(0, 10), 0.0f, 0, false},
      {"rel last 0, value 0.001", Percent(0, 10), 0.001f, 0, true},
      {"rel last 0, value -0.001", Percent(0, 10), -0.001f, 0, true},
      {"rel last -10, value -10", Percent(-10, 10), -10.0f, 0, true},
      {"rel last -10, value -11.5", Percent(-10, 10), -11.5f, 0, true},
      {"rel last -10, value -8.5", Percent(-10, 10), -8.5f, 0, true},
      {"per exactly one period", Periodic(1000, 1), 0.0f, 1060, false},
      {"per one second later", Periodic(1000, 1), 0.0f, 1061, true},
      {"per fraction of minutes", Periodic(1000, 0.5f), 0.0f, 1031, true},
      {"per zero last time", Periodic(0, 5), 0.0f, today, true},
      {"per today +60 s", Periodic(today, 1), 0.0f, today + 60, false},
      {"per today +61 s, same float", Periodic(today, 1), 0.0f, today + 61, false},
      {"per today +64 s, rounds down", Periodic(today, 1), 0.0f, today + 64, false},
      {"per today +65 s, next float", Periodic(today, 1), 0.0f, today + 65, true},
      {"several, none holds", wideAbs, 10.5f, 1060, false},
      {"several, only periodic", wideAbs, 10.5f, 1061, true},
      {"several, only relative", wideAbs, 11.5f, 1000, true},
      {"several, relative and absolute", wideAbs, 31.0f, 1000, true},
      {"several, all three", wideAbs, -11.0f, 5000, true},
      {"several, only absolute", narrowAbs, 11.0f, 0, true},
      {"several, none of two", narrowAbs, 10.5f, 0, false},
  };
  for (const auto& c : cases) {
    int clockReads = 0;
    const bool due = fc::ReportDue(c.setting, c.value, [&] {
      ++clockReads;
      return c.now;
    });
    EXPECT_EQ(due, c.due) << c.label;
    // Without the periodic criterion the clock must stay unread. With it, no count is demanded,
    // because another criterion may already have settled the answer.
    if (!c.setting.periodicEnabled) {
      EXPECT_EQ(clockReads, 0) << c.label;
    }
  }
}

}  // namespace
