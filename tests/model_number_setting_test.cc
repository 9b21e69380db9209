/*
 * Checks how JSON settings become doubles and how a double is then brought into a long range.
 */
#include <limits>
#include <string>

#include <gtest/gtest.h>
#include <json/value.h>

#include "model/number_setting.h"

namespace {

TEST(NumberSetting, ReadsDecimalTextAndNumbersWithExponents) {
  struct Case {
    Json::Value value;
    double number;
  };
  // The longest decimal start of a text counts: "12abc" gives 12 and "0x10" stops at the x, giving
  // 0. The boolean true gives 0, not 1.
  const Case cases[] = {
      {Json::Value("250"), 250},       {Json::Value(250), 250},
      {Json::Value("1e3"), 1000},      {Json::Value(1e20), 1e20},
      {Json::Value("2.5"), 2.5},       {Json::Value(" -7"), -7},
      {Json::Value("12abc"), 12},      {Json::Value("abc"), 0},
      {Json::Value(""), 0},            {Json::Value("0x10"), 0},
      {Json::Value("nan"), 0},         {Json::Value("inf"), 0},
      {Json::Value(true), 0},          {Json::Value(".5"), 0.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.asString());
    EXPECT_EQ(fc::ToNumber(c.value), c.number);
  }
  EXPECT_THROW(fc::ToNumber(Json::Value(Json::arrayValue)), Json::Exception);
}

TEST(NumberSetting, ClampsToTheRangeAndTruncates) {
  // 1e20 does not fit a long, so the limits must apply before the conversion. NaN compares false
  // with both limits and is expected to give the lower one.
  EXPECT_EQ(fc::ClampToLong(1e20, 0, 100), 100);
  EXPECT_EQ(fc::ClampToLong(-1e20, 0, 100), 0);
  EXPECT_EQ(fc::ClampToLong(42.9, 0, 100), 42);
  EXPECT_EQ(fc::ClampToLong(std::numeric_limits<double>::infinity(), 1, 9), 9);
  EXPECT_EQ(fc::ClampToLong(std::numeric_limits<double>::quiet_NaN(), 1, 9), 1);
}

}  // namespace
