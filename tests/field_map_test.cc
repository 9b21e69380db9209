/*
 * Pins down the map from table and column to a place in the record, and the code that writes
 * through it. A hand-written copy of the map and a set of layout rules check the entries from two
 * sides, so a slip made in one is caught by the other. The lookups are then tried with mapped,
 * unmapped and oversized identifiers. The write tests fill a record with a known byte pattern,
 * apply values and compare the bytes, which shows stray writes as well as wrong ones.
 */
#include "record/field_map.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "record/decode.h"
#include "record/feedercabinet_data.h"

namespace {

using fc::FieldEntry;
using fc::FieldKind;

// One-letter names keep the rows of the expected table short enough to set several on a line.
constexpr FieldKind F = FieldKind::kFloat;
constexpr FieldKind T = FieldKind::kText;

struct Row {
  unsigned table;
  unsigned column;
  const char* name;
  unsigned offset;
  FieldKind kind;
};

// The cabinet's documented map, in walk order, written out independently of
// the table under test.
const Row kExpected[] = {
    {1, 2, "t1_c02", 4, F}, {1, 3, "t1_c03", 8, F}, {1, 5, "t1_c05", 444, T},
    {1, 6, "t1_c06", 492, T}, {1, 7, "t1_c07", 12, F}, {1, 8, "t1_c08", 16, F},
    {1, 9, "t1_c09", 20, F}, {1, 10, "t1_c10", 24, F}, {1, 11, "t1_c11", 28, F},
    {1, 12, "t1_c12", 32, F}, {1, 13, "t1_c13", 36, F}, {1, 14, "t1_c14", 40, F},
    {1, 15, "t1_c15", 44, F}, {1, 16, "t1_c16", 48, F}, {1, 17, "t1_c17", 52, F},
    {1, 18, "t1_c18", 56, F}, {1, 19, "t1_c19", 60, F}, {1, 20, "t1_c20", 64, F},
    {1, 21, "t1_c21", 68, F}, {1, 22, "t1_c22", 72, F}, {1, 23, "t1_c23", 76, F},
    {1, 24, "t1_c24", 80, F}, {1, 25, "t1_c25", 84, F}, {1, 26, "t1_c26", 88, F},
    {1, 27, "t1_c27", 92, F}, {1, 28, "t1_c28", 96, F}, {1, 29, "t1_c29", 100, F},
    {1, 30, "t1_c30", 104, F}, {1, 31, "t1_c31", 108, F}, {1, 32, "t1_c32", 112, F},
    {1, 33, "t1_c33", 116, F}, {1, 34, "t1_c34", 120, F}, {1, 35, "t1_c35", 124, F},
    {1, 36, "t1_c36", 128, F}, {1, 37, "t1_c37", 132, F}, {1, 38, "t1_c38", 136, F},
    {1, 39, "t1_c39", 140, F}, {1, 40, "t1_c40", 144, F}, {1, 41, "t1_c41", 148, F},
    {1, 42, "t1_c42", 152, F}, {1, 43, "t1_c43", 156, F}, {1, 44, "t1_c44", 160, F},
    {1, 45, "t1_c45", 164, F}, {1, 46, "t1_c46", 168, F}, {1, 47, "t1_c47", 172, F},
    {1, 48, "t1_c48", 176, F}, {1, 49, "t1_c49", 180, F}, {1, 50, "t1_c50", 184, F},
    {1, 51, "t1_c51", 540, T}, {1, 53, "t1_c53", 588, T}, {1, 54, "t1_c54", 188, F},
    {1, 55, "t1_c55", 192, F}, {1, 56, "t1_c56", 636, T}, {1, 57, "t1_c57", 196, F},
    {2, 2, "t2_c02", 684, T}, {2, 3, "t2_c03", 200, F}, {2, 7, "t2_c07", 204, F},
    {2, 8, "t2_c08", 208, F}, {2, 9, "t2_c09", 212, F}, {2, 10, "t2_c10", 216, F},
    {2, 11, "t2_c11", 220, F}, {2, 12, "t2_c12", 224, F}, {2, 13, "t2_c13", 228, F},
    {2, 14, "t2_c14", 232, F}, {2, 15, "t2_c15", 236, F}, {2, 16, "t2_c16", 240, F},
    {2, 17, "t2_c17", 244, F}, {2, 19, "t2_c19", 248, F}, {2, 20, "t2_c20", 252, F},
    {3, 5, "t3_c05", 256, F}, {3, 6, "t3_c06", 260, F}, {3, 7, "t3_c07", 264, F},
    {3, 8, "t3_c08", 268, F}, {3, 9, "t3_c09", 272, F}, {3, 10, "t3_c10", 276, F},
    {3, 11, "t3_c11", 280, F}, {3, 12, "t3_c12", 284, F}, {3, 13, "t3_c13", 288, F},
    {3, 14, "t3_c14", 292, F}, {3, 15, "t3_c15", 296, F}, {3, 16, "t3_c16", 300, F},
    {3, 17, "t3_c17", 304, F}, {3, 18, "t3_c18", 308, F}, {3, 19, "t3_c19", 312, F},
    {3, 20, "t3_c20", 316, F}, {3, 21, "t3_c21", 320, F}, {3, 22, "t3_c22", 324, F},
    {3, 23, "t3_c23", 328, F}, {3, 24, "t3_c24", 332, F}, {3, 25, "t3_c25", 336, F},
    {3, 26, "t3_c26", 340, F}, {3, 27, "t3_c27", 344, F}, {3, 28, "t3_c28", 348, F},
    {3, 29, "t3_c29", 352, F}, {3, 30, "t3_c30", 356, F}, {3, 31, "t3_c31", 360, F},
    {3, 32, "t3_c32", 364, F}, {3, 33, "t3_c33", 368, F}, {3, 34, "t3_c34", 372, F},
    {3, 35, "t3_c35", 376, F}, {3, 36, "t3_c36", 380, F}, {3, 37, "t3_c37", 384, F},
    {3, 38, "t3_c38", 388, F}, {3, 39, "t3_c39", 392, F}, {3, 40, "t3_c40", 396, F},
    {3, 41, "t3_c41", 400, F}, {3, 42, "t3_c42", 404, F}, {3, 43, "t3_c43", 408, F},
    {3, 44, "t3_c44", 412, F}, {3, 45, "t3_c45", 416, F}, {3, 46, "t3_c46", 420, F},
    {3, 47, "t3_c47", 424, F}, {3, 48, "t3_c48", 428, F}, {3, 49, "t3_c49", 432, F},
    {4, 2, "t4_c02", 436, F}, {5, 2, "t5_c02", 440, F},
};

TEST(FieldMap, EveryEntryMatchesTheDocumentedMap) {
  // The size check has to stop the test, because the loop indexes kExpected by the size of the
  // other table and would read past its end if kExpected were shorter.
  ASSERT_EQ(std::size(kExpected), fc::kFieldMap.size());
  for (std::size_t i = 0; i < fc::kFieldMap.size(); ++i) {
    const FieldEntry& got = fc::kFieldMap[i];
    const Row& want = kExpected[i];
    SCOPED_TRACE(want.name);
    EXPECT_EQ(got.table, want.table);
    EXPECT_EQ(got.column, want.column);
    EXPECT_STREQ(got.name, want.name);
    EXPECT_EQ(got.offset, want.offset);
    EXPECT_EQ(got.kind, want.kind);
  }
}

// The record's own rules: names from table and column, floats packed from
// offset 4 in walk order, texts of 48 bytes from 444, nothing shared.
TEST(FieldMap, FollowsTheRecordLayoutRules) {
  // Running offsets: each float entry must sit exactly at nextFloat, so a gap, an overlap or a
  // swapped pair of floats fails at the first entry out of place.
  unsigned nextFloat = 4;
  unsigned nextText = 444;
  std::set<std::pair<unsigned, unsigned>> pairs;
  std::set<unsigned> offsets;
  for (const FieldEntry& entry : fc::kFieldMap) {
    char name[16];
    // Columns are padded to two digits, so table 1, column 2 gives t1_c02. The braces widen both
    // numbers to the type %u expects and would not compile if that lost range.
    std::snprintf(name, sizeof(name), "t%u_c%02u", unsigned{entry.table}, unsigned{entry.column});
    EXPECT_STREQ(entry.name, name);
    if (entry.kind == F) {
      EXPECT_EQ(entry.offset, nextFloat) << entry.name;
      nextFloat += 4;
    }
    // insert reports false in second for a value already present, which turns each set into a
    // check for duplicates.
    EXPECT_TRUE(pairs.insert({entry.table, entry.column}).second) << entry.name;
    EXPECT_TRUE(offsets.insert(entry.offset).second) << entry.name;
  }
  // 110 floats of 4 bytes from offset 4 end at 444, exactly where the first text starts.
  EXPECT_EQ(nextFloat, 444u);
  // The texts are listed by name so that the test also fixes which fields are texts. They must
  // follow one another in this order: 444, 492, 540, 588, 636, 684.
  for (const char* name : {"t1_c05", "t1_c06", "t1_c51", "t1_c53", "t1_c56", "t2_c02"}) {
    const auto it = std::find_if(fc::kFieldMap.begin(), fc::kFieldMap.end(),
                                 [&](const FieldEntry& e) { return std::strcmp(e.name, name) == 0; });
    // Stops the test on a missing name, since the iterator is dereferenced next.
    ASSERT_NE(it, fc::kFieldMap.end()) << name;
    EXPECT_EQ(it->kind, T);
    EXPECT_EQ(it->offset, nextText) << name;
    nextText += fc::kTextFieldSize;
  }
  // Six texts of 48 bytes from 444 end at 732, so sample_time must follow the last text without
  // padding between them.
  EXPECT_EQ(nextText, offsetof(feedercabinet_Data_t, sample_time));
}

TEST(FieldMap, LookupByPairFindsExactlyTheMappedPairs) {
  std::set<std::pair<unsigned, unsigned>> mapped;
  for (const Row& row : kExpected) mapped.insert({row.table, row.column});
  // The grid reaches past the mapped tables 1 to 5 and columns 2 to 57 on both sides, and takes in
  // the holes between them, such as 1.4 and 1.52.
  for (unsigned table = 0; table <= 8; ++table) {
    for (unsigned column = 0; column <= 64; ++column) {
      const FieldEntry* entry = fc::FindField(table, column);
      if (mapped.count({table, column}) == 0) {
        EXPECT_EQ(entry, nullptr) << table << "." << column;
        continue;
      }
      ASSERT_NE(entry, nullptr) << table << "." << column;
      EXPECT_EQ(entry->table, table);
      EXPECT_EQ(entry->column, column);
    }
  }
}

// A suffix matches when it starts with table, 1, column, 4113. Each null case spoils one of those
// parts or cuts the suffix short.
TEST(FieldMap, LookupBySuffix) {
  struct Case {
    std::vector<unsigned long> suffix;
    const char* field;  // nullptr: no entry
  };
  // The aliasing cases are chosen by width: 257 and 258 become 1 and 2 in 8 bits, 4113 + 65536
  // becomes 4113 in 16 bits, and 1 + 2^32 becomes 1 in 32 bits. The comparison must therefore
  // happen before any narrowing. The shift by 32 needs a 64-bit unsigned long.
  const unsigned long kHuge = ULONG_MAX;
  const Case cases[] = {
      {{1, 1, 2, 4113}, "t1_c02"},
      {{1, 1, 2, 4113, 9}, "t1_c02"},  // what follows the row is not examined
      {{2, 1, 2, 4113}, "t2_c02"},
      {{3, 1, 10, 4113}, "t3_c10"},
      {{5, 1, 2, 4113}, "t5_c02"},
      {{1, 1, 52, 4113}, nullptr},
      {{1, 2, 2, 4113}, nullptr},
      {{1, 1, 2, 4112}, nullptr},
      {{6, 1, 2, 4113}, nullptr},
      {{0, 1, 2, 4113}, nullptr},
      {{1, 1, 2}, nullptr},
      {{}, nullptr},
      // Values that would alias a mapped pair if narrowed.
      {{257, 1, 2, 4113}, nullptr},
      {{1, 1, 258, 4113}, nullptr},
      {{1, 1, 2, 4113 + 65536}, nullptr},
      {{1, 1 + (1ul << 32), 2, 4113}, nullptr},
      {{kHuge, 1, 2, 4113}, nullptr},
      {{1, 1, kHuge, 4113}, nullptr},
  };
  for (const Case& c : cases) {
    const FieldEntry* entry = fc::FindField(c.suffix.data(), c.suffix.size());
    if (c.field == nullptr) {
      EXPECT_EQ(entry, nullptr) << ::testing::PrintToString(c.suffix);
    } else {
      ASSERT_NE(entry, nullptr) << ::testing::PrintToString(c.suffix);
      EXPECT_STREQ(entry->name, c.field);
    }
  }
  // A null pointer with a length that would otherwise do; a vector in the table above cannot
  // produce this pairing.
  EXPECT_EQ(fc::FindField(nullptr, 4), nullptr);
}

// Copies the whole record, padding included, so that comparing two copies reveals a write at any
// offset.
std::vector<unsigned char> Bytes(const feedercabinet_Data_t& record) {
  const auto* p = reinterpret_cast<const unsigned char*>(&record);
  return std::vector<unsigned char>(p, p + sizeof(record));
}

// The fill is not zero, so zero bytes written as text padding differ from bytes left alone.
feedercabinet_Data_t Patterned() {
  feedercabinet_Data_t record;
  std::memset(&record, 0xA5, sizeof(record));
  return record;
}

// Takes mapped pairs only, as the result is dereferenced even after the expectation has failed.
// ASSERT_NE is no option here, because it returns without a value.
const FieldEntry& Entry(unsigned table, unsigned column) {
  const FieldEntry* entry = fc::FindField(table, column);
  EXPECT_NE(entry, nullptr);
  return *entry;
}

TEST(FieldMap, ApplyWritesOnlyTheEntrysFieldAndOnlyWhenAccepted) {
  struct Case {
    unsigned table, column;
    uint8_t type;
    std::string value;     // raw value bytes
    bool stored;
    std::string expected;  // the field's bytes afterwards when stored
  };
  // Floats and longs are built in the host's own byte order, the form in which ApplyField gets
  // integers and leaves floats in the record.
  auto floatBytes = [](float f) { return std::string(reinterpret_cast<const char*>(&f), 4); };
  auto longBytes = [](long v) { return std::string(reinterpret_cast<const char*>(&v), sizeof v); };
  // Pads to the full field of 48 bytes. The argument must not be longer than that, or the unsigned
  // subtraction wraps.
  auto text = [](const std::string& s) { return s + std::string(48 - s.size(), '\0'); };
  // The entry's kind decides the form stored: "12.5" stays text in 1.5, while " 3.25\n" becomes a
  // float in 4.2, its surrounding blanks ignored. An integer is refused for a text field, and
  // Counter64 for a float field that takes Gauge32.
  const Case cases[] = {
      {1, 2, fc::asn::kInteger, longBytes(-7), true, floatBytes(-7.0f)},
      {2, 2, fc::asn::kOctetString, "zz", true, text("zz")},
      {2, 2, fc::asn::kInteger, longBytes(5), false, ""},
      {1, 5, fc::asn::kOctetString, "12.5", true, text("12.5")},
      {3, 10, fc::asn::kGauge32, longBytes(9), true, floatBytes(9.0f)},
      {3, 10, fc::asn::kCounter64, longBytes(9), false, ""},
      {4, 2, fc::asn::kOctetString, " 3.25\n", true, floatBytes(3.25f)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.table) + "." + std::to_string(c.column));
    const FieldEntry& entry = Entry(c.table, c.column);
    feedercabinet_Data_t record = Patterned();
    std::vector<unsigned char> expected = Bytes(record);
    // The expectation starts as the untouched pattern and changes only for an accepted value, so a
    // refused one must leave the record identical byte for byte.
    if (c.stored) std::memcpy(expected.data() + entry.offset, c.expected.data(), c.expected.size());
    EXPECT_EQ(fc::ApplyField(entry, c.type, c.value.data(), c.value.size(), record), c.stored);
    EXPECT_EQ(Bytes(record), expected);
  }
}

TEST(FieldMap, AllEntriesTogetherWriteEveryByteFromFourTo731) {
  feedercabinet_Data_t record = Patterned();
  for (const FieldEntry& entry : fc::kFieldMap) {
    if (entry.kind == F) {
      // Offsets run from 4 to 440, small enough for a float to hold exactly, so the comparison
      // further down can use plain equality.
      const long value = entry.offset;  // distinct per field
      ASSERT_TRUE(fc::ApplyField(entry, fc::asn::kInteger, &value, sizeof(value), record));
    } else {
      // 60 characters overrun the 48-byte field on purpose. The letter comes from the offset, for
      // instance 444 % 26 = 2 gives 'c', and differs for each of the six texts.
      const std::string value(60, static_cast<char>('a' + entry.offset % 26));
      ASSERT_TRUE(fc::ApplyField(entry, fc::asn::kOctetString, value.data(), value.size(), record));
    }
  }
  const std::vector<unsigned char> bytes = Bytes(record);
  // Bytes 0 to 3 and those from 732 on belong to no entry and must keep the pattern.
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(bytes[i], 0xA5) << i;
  for (std::size_t i = 732; i < bytes.size(); ++i) EXPECT_EQ(bytes[i], 0xA5) << i;
  // Reading back waits until every field is written, so a write that spilled into an earlier field
  // shows up here.
  for (const FieldEntry& entry : fc::kFieldMap) {
    if (entry.kind == F) {
      float got = 0;
      std::memcpy(&got, bytes.data() + entry.offset, sizeof(got));
      EXPECT_EQ(got, static_cast<float>(entry.offset)) << entry.name;
    } else {
      // A text that is too long is cut to 47 characters, leaving the last byte for the terminator.
      const std::string want = std::string(47, static_cast<char>('a' + entry.offset % 26)) + '\0';
      EXPECT_EQ(std::string(bytes.begin() + entry.offset, bytes.begin() + entry.offset + 48), want)
          << entry.name;
    }
  }
}

}  // namespace
