/*
 * Runs the two SNMP value decoders over tables of cases, each giving a type code, raw bytes with a
 * length, and the expected result or none. The helpers build a Value that owns its bytes; the
 * loops pass its pointer and length to DecodeFloat or DecodeText, compare first whether there is a
 * result and then the result itself. A number must come back as a finite float or be refused,
 * while text comes back as a fixed field of 48 bytes. The cases share no state, so their order
 * does not matter.
 */
#include "record/decode.h"

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace {

namespace asn = fc::asn;

// A value as the library carries it: raw bytes, or no pointer at all.
struct Value {
  // Without a string Pointer() gives null, while an empty string still gives a non-null pointer.
  // Both occur in the tables, because empty text and a missing pointer are different inputs.
  std::optional<std::string> bytes;
  // Held apart from bytes so that a null pointer can go with a non-zero length, as in Null(5).
  std::size_t length;
};

Value Null(std::size_t length = 0) { return {std::nullopt, length}; }
Value Text(const std::string& s) { return {s, s.size()}; }
// Copies the object's own bytes in host order, so the width follows the argument's type: int32_t
// gives 4 bytes, long gives 8 on 64-bit Linux. The suffix of a literal therefore decides which
// width a case tests.
template <typename T>
Value Native(T v) {
  return {std::string(reinterpret_cast<const char*>(&v), sizeof v), sizeof v};
}
// The pointer reaches into v, so v must outlive every use of it; the case arrays do.
const void* Pointer(const Value& v) { return v.bytes ? v.bytes->data() : nullptr; }

struct FloatCase {
  const char* name;
  uint8_t type;
  Value value;
  std::optional<float> expected;
};

TEST(DecodeFloat, Cases) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // Integers go to the nearest float: 16777217 lies halfway between 16777216 and 16777218 and
  // takes the even neighbour, and 4294967295 becomes 4294967296, where a signed 32-bit reading
  // would give -1. Text beyond the float range is refused instead of becoming infinity: FLT_MAX is
  // about 3.4028235e38, just below the 3.4028236e38 case.
  const FloatCase cases[] = {
      {"integer -5", asn::kInteger, Native(-5L), -5.0f},
      {"integer 2^24+1 rounds to nearest", asn::kInteger, Native(16777217L), 16777216.0f},
      {"integer as 32-bit int", asn::kInteger, Native(int32_t{-5}), -5.0f},
      {"integer of an odd width", asn::kInteger, {std::string(2, '\1'), 2}, std::nullopt},
      {"integer without pointer", asn::kInteger, Null(sizeof(long)), std::nullopt},
      {"gauge 4294967295 is unsigned", asn::kGauge32, Native(4294967295L), 4294967296.0f},
      {"counter32", asn::kCounter32, Native(123L), 123.0f},
      {"timeticks", asn::kTimeTicks, Native(1000L), 1000.0f},
      {"float 3.0e38", asn::kFloat, Native(3.0e38f), 3.0e38f},
      {"float largest finite", asn::kFloat, Native(FLT_MAX), FLT_MAX},
      {"float -2.5", asn::kFloat, Native(-2.5f), -2.5f},
      {"float NaN", asn::kFloat, Native(nan), std::nullopt},
      {"float +inf", asn::kFloat, Native(inf), std::nullopt},
      {"float -inf", asn::kFloat, Native(-inf), std::nullopt},
      {"float too short", asn::kFloat, {std::string(2, '\0'), 2}, std::nullopt},
      {"text with blanks around", asn::kOctetString, Text(" 12.5 \r\n"), 12.5f},
      {"text with a unit", asn::kOctetString, Text("12.5V"), std::nullopt},
      {"text empty", asn::kOctetString, Text(""), std::nullopt},
      {"text only blanks", asn::kOctetString, Text("  "), std::nullopt},
      {"text 1e39", asn::kOctetString, Text("1e39"), std::nullopt},
      {"text -1e39", asn::kOctetString, Text("-1e39"), std::nullopt},
      {"text 1e400", asn::kOctetString, Text("1e400"), std::nullopt},
      {"text nan", asn::kOctetString, Text("nan"), std::nullopt},
      {"text inf", asn::kOctetString, Text("inf"), std::nullopt},
      {"text hexadecimal", asn::kOctetString, Text("0x10"), 16.0f},
      {"text largest float", asn::kOctetString, Text("3.4028234663852886e+38"), FLT_MAX},
      {"text lowest float", asn::kOctetString, Text("-3.4028234663852886e+38"), -FLT_MAX},
      {"text just above the float range", asn::kOctetString, Text("3.4028236e38"), std::nullopt},
      {"text with embedded NUL", asn::kOctetString, Text(std::string("1\0", 2)), std::nullopt},
      {"text NUL before the number", asn::kOctetString, Text(std::string("\0" "1", 2)), std::nullopt},
      {"text without pointer", asn::kOctetString, Null(), std::nullopt},
      {"counter64", asn::kCounter64, Native(uint64_t{9}), std::nullopt},
      {"ip address", 0x40, Text("\x7f\0\0\x01"), std::nullopt},
      {"opaque", asn::kOpaque, Text("1"), std::nullopt},
      {"object identifier", 0x06, Native(1UL), std::nullopt},
      {"null", 0x05, Null(), std::nullopt},
  };
  for (const FloatCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<float> got = fc::DecodeFloat(c.type, Pointer(c.value), c.value.length);
    // A mismatch ends the test here, so expected is dereferenced below only when it holds a value.
    ASSERT_EQ(got.has_value(), c.expected.has_value());
    if (got) {
      EXPECT_EQ(*got, *c.expected);
    }
  }
}

struct TextCase {
  const char* name;
  uint8_t type;
  Value value;
  std::optional<std::string> expected;  // the 48 bytes, NULs included
};

// Pads with NULs to the full field: 47 bytes get one, 4 bytes get 44. content must not exceed
// kTextFieldSize, or the unsigned subtraction wraps to a huge count.
std::string Field(const std::string& content) {
  return content + std::string(fc::kTextFieldSize - content.size(), '\0');
}

TEST(DecodeText, Cases) {
  const std::string sixty(60, 'x');
  // Changing letters show which end was cut: the first 47 end in 'U' (46 % 26 = 20), the last 47
  // would end in 'H'.
  std::string numbered;
  for (int i = 0; i < 60; ++i) numbered += static_cast<char>('A' + i % 26);
  // At most 47 bytes are kept, so the field's last byte stays NUL. A null pointer is accepted only
  // with length zero, and gives an empty field.
  const TextCase cases[] = {
      {"60 bytes keep the first 47", asn::kOctetString, Text(numbered), Field(numbered.substr(0, 47))},
      {"47 bytes fit", asn::kOctetString, Text(sixty.substr(0, 47)), Field(sixty.substr(0, 47))},
      {"48 bytes lose the last", asn::kOctetString, Text(sixty.substr(0, 48)), Field(sixty.substr(0, 47))},
      {"zero length", asn::kOctetString, Text(""), Field("")},
      {"no pointer, zero length", asn::kOctetString, Null(0), Field("")},
      {"no pointer, some length", asn::kOctetString, Null(5), std::nullopt},
      {"bytes as they are", asn::kOctetString, Text(std::string(" a\0\xff\r", 5)),
       Field(std::string(" a\0\xff\r", 5))},
      {"number text stays text", asn::kOctetString, Text("12.5"), Field("12.5")},
      {"bit string", asn::kBitString, Text("\x80"), Field("\x80")},
      {"opaque", asn::kOpaque, Text("op"), Field("op")},
      {"nsap", asn::kNsapAddress, Text("ns"), Field("ns")},
      {"implied octet string", asn::kImpliedOctetString, Text("im"), Field("im")},
      {"integer", asn::kInteger, Native(5L), std::nullopt},
      {"ip address", 0x40, Text("\x7f\0\0\x01"), std::nullopt},
      {"float", asn::kFloat, Native(1.0f), std::nullopt},
      {"object identifier", 0x06, Native(1UL), std::nullopt},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = fc::DecodeText(c.type, Pointer(c.value), c.value.length);
    ASSERT_EQ(got.has_value(), c.expected.has_value());
    if (got) {
      // Built from the whole range, because a C string would stop at the first NUL and hide what
      // follows it.
      EXPECT_EQ(std::string(got->begin(), got->end()), *c.expected);
    }
  }
}

}  // namespace
