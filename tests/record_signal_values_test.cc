/*
 * Fills a record with known values, converts it with fc::SignalValues and compares the JSON object
 * with the record's bytes. fc::kFieldMap drives both the filling and the comparison, so a field
 * added there is covered without a new line, though the fixed count of 110 then has to change. The
 * second test overwrites single floats with special values to see that they survive the
 * conversion.
 */
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/value.h>

#include "record/feedercabinet_data.h"
#include "record/field_map.h"
#include "record/signal_values.h"

namespace {

// A record whose every float field holds a value of its own, texts set too.
feedercabinet_Data_t Distinct() {
  feedercabinet_Data_t record;
  std::memset(&record, 0, sizeof(record));
  record.data_id = 258;
  auto* bytes = reinterpret_cast<unsigned char*>(&record);
  // Steps of 1.0 from 1.25 are exact in a float, so the values can be compared for equality. The
  // 110th field gets 1.25 + 109 = 110.25, which the test below expects in t5_c02.
  float next = 1.25f;
  for (const fc::FieldEntry& field : fc::kFieldMap) {
    if (field.kind == fc::FieldKind::kFloat) {
      // The record is packed, so a field may be unaligned; memcpy avoids reading or writing it
      // through a float pointer.
      std::memcpy(bytes + field.offset, &next, sizeof(next));
      next += 1.0f;
    } else {
      // Copies the four characters only; the terminating zero is already there from the memset.
      std::memcpy(bytes + field.offset, "12.5", 4);
    }
  }
  return record;
}

TEST(SignalValues, OneNumberPerFloatFieldNamedLikeTheField) {
  const feedercabinet_Data_t record = Distinct();
  const Json::Value values = fc::SignalValues(record);
  ASSERT_TRUE(values.isObject());
  std::vector<std::string> expectedNames;
  const auto* bytes = reinterpret_cast<const unsigned char*>(&record);
  for (const fc::FieldEntry& field : fc::kFieldMap) {
    SCOPED_TRACE(field.name);
    if (field.kind == fc::FieldKind::kText) {
      // A text, even one that reads as a number, is no signal value.
      EXPECT_FALSE(values.isMember(field.name));
      continue;
    }
    expectedNames.push_back(field.name);
    float stored = 0;
    std::memcpy(&stored, bytes + field.offset, sizeof(stored));
    ASSERT_TRUE(values[field.name].isNumeric());
    EXPECT_EQ(values[field.name].asFloat(), stored);
  }
  // Json::Value keeps its members sorted by name, so this equality also needs the float entries of
  // kFieldMap in name order. It excludes extra members too.
  EXPECT_EQ(values.getMemberNames(), expectedNames);
  EXPECT_EQ(expectedNames.size(), 110u);
  EXPECT_EQ(values["t1_c02"].asDouble(), 1.25);
  EXPECT_EQ(values["t5_c02"].asDouble(), 110.25);
  EXPECT_FALSE(values.isMember("data_id"));
  EXPECT_FALSE(values.isMember("sample_time"));
}

TEST(SignalValues, NonFiniteAndExtremeValuesPassAsTheyAre) {
  feedercabinet_Data_t record = Distinct();
  record.t1_c07 = std::numeric_limits<float>::quiet_NaN();
  record.t1_c08 = std::numeric_limits<float>::infinity();
  record.t1_c09 = -std::numeric_limits<float>::infinity();
  record.t3_c05 = std::numeric_limits<float>::max();
  // Negative zero equals positive zero in a comparison, so the check below looks at the sign bit.
  record.t3_c06 = -0.0f;
  record.t4_c02 = std::numeric_limits<float>::denorm_min();
  const Json::Value values = fc::SignalValues(record);
  for (const char* name : {"t1_c07", "t1_c08", "t1_c09", "t3_c05", "t3_c06", "t4_c02"}) {
    EXPECT_TRUE(values[name].isNumeric()) << name;
  }
  // NaN is unequal to itself, so EXPECT_EQ could not be used here.
  EXPECT_TRUE(std::isnan(values["t1_c07"].asFloat()));
  EXPECT_EQ(values["t1_c08"].asFloat(), std::numeric_limits<float>::infinity());
  EXPECT_EQ(values["t1_c09"].asFloat(), -std::numeric_limits<float>::infinity());
  EXPECT_EQ(values["t3_c05"].asFloat(), std::numeric_limits<float>::max());
  EXPECT_TRUE(std::signbit(values["t3_c06"].asFloat()));
  EXPECT_EQ(values["t4_c02"].asFloat(), std::numeric_limits<float>::denorm_min());
}

}  // namespace
