// The request shape settings and the size decision after tooBig.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "device/device_settings.h"
#include "snmp/request_shape.h"
#include "support/device_support.h"

namespace fc {
namespace {

// The shape part of the settings read, from an appSetting value.
RequestShape ReadRequestShape(const Json::Value& app, const RequestShape& current) {
  Json::Value setting(Json::objectValue);
  setting["appSetting"] = app;
  DeviceSettings settings;
  // Seeds the settings with the current shape, so a key that is absent from app leaves its value
  // as it was.
  settings.shape = current;
  return ReadSettings(setting, settings).settings.shape;
}

// One appSetting text and the shape it has to give when laid over the default shape.
struct ShapeCase {
  const char* json;
  long nonRepeaters;
  long maxRepetitions;
};

TEST(RequestShape, SettingsLayOverTheCurrentShapeWithinTheirBounds) {
  // Values are turned into whole numbers first and then checked. A non-repeaters value outside 0
  // to 1 is ignored, as is a repetitions value below 1, while one above 2147483647 is cut to that
  // limit. So 0.5 becomes 0, which is accepted for non-repeaters but leaves repetitions at 100.
  // The text "x" also counts as 0, with the same two outcomes.
  const ShapeCase cases[] = {
      {R"({})", 1, 100},
      {R"({"snmp_non_repeaters": null, "snmp_max_repetitions": null})", 1, 100},
      {R"({"snmp_non_repeaters": 0, "snmp_max_repetitions": 25})", 0, 25},
      {R"({"snmp_non_repeaters": "0", "snmp_max_repetitions": "40"})", 0, 40},
      {R"({"snmp_non_repeaters": 7})", 1, 100},
      {R"({"snmp_non_repeaters": -1, "snmp_max_repetitions": 0})", 1, 100},
      {R"({"snmp_max_repetitions": -5})", 1, 100},
      {R"({"snmp_max_repetitions": 1})", 1, 1},
      {R"({"snmp_max_repetitions": 2147483648})", 1, 2147483647},
      {R"({"snmp_max_repetitions": "1e2", "snmp_non_repeaters": 0.5})", 0, 100},
      {R"({"snmp_max_repetitions": 9e99})", 1, 2147483647},
      {R"({"snmp_max_repetitions": 0.5})", 1, 100},
      {R"({"snmp_non_repeaters": "x", "snmp_max_repetitions": "x"})", 0, 100},
  };
  for (const ShapeCase& c : cases) {
    SCOPED_TRACE(c.json);
    const RequestShape shape = ReadRequestShape(fc_test::ParseJson(c.json), RequestShape{});
    EXPECT_EQ(shape.nonRepeaters, c.nonRepeaters);
    EXPECT_EQ(shape.maxRepetitions, c.maxRepetitions);
  }
}

TEST(RequestShape, AnAbsentKeyKeepsWhatAnEarlierSettingGave) {
  const RequestShape earlier = ReadRequestShape(
      fc_test::ParseJson(R"({"snmp_non_repeaters": 0, "snmp_max_repetitions": 30})"), {});
  const RequestShape later = ReadRequestShape(fc_test::ParseJson(R"({"community": "x"})"), earlier);
  EXPECT_EQ(later.nonRepeaters, 0);
  EXPECT_EQ(later.maxRepetitions, 30);
  // An appSetting that is a plain text and not an object has no keys to read, so the earlier shape
  // stays.
  EXPECT_EQ(ReadRequestShape(Json::Value("text"), earlier).maxRepetitions, 30);
}

// RepetitionsAfter gives the size for the next try, or 0 when a smaller request is not to be
// tried.
TEST(RequestShape, OnlyTooBigToARepeatingRequestHalvesDownToOne) {
  struct Case {
    long nonRepeaters, maxRepetitions, errstat, expected;
  };
  // Halving rounds down, so 3 becomes 1. At 1 there is nothing left to halve and the result is 0,
  // as it is for any other error status or with one non-repeater.
  const Case cases[] = {
      {0, 100, SNMP_ERR_TOOBIG, 50}, {0, 3, SNMP_ERR_TOOBIG, 1},     {0, 2, SNMP_ERR_TOOBIG, 1},
      {0, 1, SNMP_ERR_TOOBIG, 0},    {0, 100, SNMP_ERR_GENERR, 0},   {0, 100, SNMP_ERR_NOERROR, 0},
      {1, 100, SNMP_ERR_TOOBIG, 0},  {0, 2147483647, SNMP_ERR_TOOBIG, 1073741823},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.nonRepeaters) + "/" + std::to_string(c.maxRepetitions) + " " +
                 std::to_string(c.errstat));
    EXPECT_EQ(RepetitionsAfter({c.nonRepeaters, c.maxRepetitions}, c.errstat), c.expected);
  }
  // From any size the halving reaches 1 within log2(size) steps.
  RequestShape shape{0, 2147483647};
  int steps = 0;
  // The loop ends on the result 0, which comes once the size is 1, so the last stored size is 1
  // and not 0.
  while (const long next = RepetitionsAfter(shape, SNMP_ERR_TOOBIG)) {
    shape.maxRepetitions = next;
    ++steps;
  }
  EXPECT_EQ(shape.maxRepetitions, 1);
  // 2147483647 is 2^31 - 1, and each halving takes one from the exponent, so 30 steps lead to 2^1
  // - 1 = 1.
  EXPECT_EQ(steps, 30);
}

}  // namespace
}  // namespace fc
