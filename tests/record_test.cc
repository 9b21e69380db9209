/*
 * Pins down the byte layout of feedercabinet_Data_t and of the time stamp that get_ttime builds.
 * Compile-time checks cover packing and copyability; the tests then write fields through the
 * structure and read them back as raw bytes at fixed offsets. Text fields and total size are
 * checked through offsetof and sizeof. A changed, added or moved field breaks these numbers, and
 * with them the images exchanged as bytes.
 */
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <gtest/gtest.h>

#include "host/ttime.h"
#include "record/feedercabinet_data.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Copying a record to and from raw bytes with memcpy is defined only for such a type.
static_assert(std::is_trivially_copyable_v<feedercabinet_Data_t>);
// offsetof, used further down, is guaranteed to work for standard-layout types.
static_assert(std::is_standard_layout_v<feedercabinet_Data_t>);
static_assert(alignof(feedercabinet_Data_t) == 1, "packed: no padding anywhere");

// Copies size bytes from the given offset. There is no bounds check, so offset plus size has to
// stay within the record.
Bytes At(const feedercabinet_Data_t& record, std::size_t offset, std::size_t size) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(&record);
  return Bytes(bytes + offset, bytes + offset + size);
}

// The image is the wire format: fields written through the structure land
// little-endian, IEEE 754, at their fixed offsets.
TEST(Record, FieldsLandLittleEndianAtTheirOffsets) {
  feedercabinet_Data_t record;
  std::memset(&record, 0, sizeof(record));
  record.data_id = 0x04030201u;
  record.t1_c02 = 1.0f;      // 0x3F800000
  record.t1_c57 = -2.5f;     // 0xC0200000
  record.t3_c10 = 0.15625f;  // 0x3E200000
  record.t5_c02 = 65504.0f;  // 0x477FE000
  // 47 characters leave the last of the 48 bytes at the zero from the memset, which ends the text.
  const std::string text(47, 'x');
  std::memcpy(record.t2_c02, text.data(), text.size());
  // The year comes first in two bytes, low byte first: 0xE8, 0x07 is 0x07E8, or 2024.
  const unsigned char stamp[7] = {0xE8, 0x07, 2, 29, 23, 59, 58};
  std::memcpy(record.sample_time, stamp, sizeof(stamp));

  EXPECT_EQ(At(record, 0, 4), (Bytes{0x01, 0x02, 0x03, 0x04}));
  EXPECT_EQ(At(record, 4, 4), (Bytes{0x00, 0x00, 0x80, 0x3F}));
  EXPECT_EQ(At(record, 196, 4), (Bytes{0x00, 0x00, 0x20, 0xC0}));
  EXPECT_EQ(At(record, 276, 4), (Bytes{0x00, 0x00, 0x20, 0x3E}));
  EXPECT_EQ(At(record, 440, 4), (Bytes{0x00, 0xE0, 0x7F, 0x47}));
  Bytes field(47, 'x');
  field.push_back(0);
  EXPECT_EQ(At(record, 684, 48), field);
  EXPECT_EQ(At(record, 732, 7), Bytes(stamp, stamp + 7));

  // Nothing else moved: every other byte is still zero.
  const Bytes all = At(record, 0, sizeof(record));
  std::size_t nonZero = 0;
  for (unsigned char b : all) nonZero += b != 0;
  // Counts the non-zero bytes of each value, not its size: data_id has 4, the first three floats 2
  // each, 65504.0f has 3, the text 47 and the stamp 7, together 67.
  EXPECT_EQ(nonZero, 4u + 2 + 2 + 2 + 3 + 47 + 7);
}

TEST(Record, TextFieldsAreFortyEightBytesBackToBack) {
  const std::size_t offsets[] = {
      offsetof(feedercabinet_Data_t, t1_c05), offsetof(feedercabinet_Data_t, t1_c06),
      offsetof(feedercabinet_Data_t, t1_c51), offsetof(feedercabinet_Data_t, t1_c53),
      offsetof(feedercabinet_Data_t, t1_c56), offsetof(feedercabinet_Data_t, t2_c02)};
  // The texts start at 444, right after the 4-byte id and 440 bytes of floats; the sixth lies at
  // 444 + 48 * 5 = 684.
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(offsets[i], 444 + 48 * i);
  EXPECT_EQ(sizeof(feedercabinet_Data_t::t1_c05), kTextFieldSize);
  EXPECT_EQ(sizeof(feedercabinet_Data_t::t2_c02), kTextFieldSize);
  EXPECT_EQ(sizeof(feedercabinet_Data_t::sample_time), 7u);
  // 4 + 110 floats + 6 texts + 7 = 739.
  EXPECT_EQ(4 + 110 * sizeof(float) + 6 * kTextFieldSize + 7, sizeof(feedercabinet_Data_t));
}

// One calendar time and the seven bytes it has to become.
struct TimeCase {
  const char* text;  // ISO "YYYY-MM-DD HH:MM:SS[.fff]"
  Bytes expected;
};

TEST(HostTime, SevenBytesYearLittleEndianThenMonthDayHourMinuteSecond) {
  using boost::posix_time::time_from_string;
  // The years show the byte order: 1999 is 0x07CF and gives 0xCF, 0x07. The rows for 1400 and 9999
  // lie in the first and last year that Boost dates can hold.
  const TimeCase cases[] = {
      {"2024-02-29 23:59:58", {0xE8, 0x07, 2, 29, 23, 59, 58}},
      {"1999-12-31 00:00:00", {0xCF, 0x07, 12, 31, 0, 0, 0}},
      {"2038-01-19 03:14:07.999", {0xF6, 0x07, 1, 19, 3, 14, 7}},  // fractions dropped
      {"1400-01-01 12:00:01", {0x78, 0x05, 1, 1, 12, 0, 1}},
      {"9999-12-31 23:59:59", {0x0F, 0x27, 12, 31, 23, 59, 59}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const ttime value = get_ttime(time_from_string(c.text));
    EXPECT_EQ(Bytes(value.begin(), value.end()), c.expected);
  }
  // Not-a-date-time and both infinities have no calendar fields to read, so they have to give a
  // value-initialised ttime.
  for (const boost::posix_time::ptime special :
       {boost::posix_time::ptime(), boost::posix_time::ptime(boost::posix_time::pos_infin),
        boost::posix_time::ptime(boost::posix_time::neg_infin)}) {
    EXPECT_EQ(get_ttime(special), ttime{});
  }
}

}  // namespace
