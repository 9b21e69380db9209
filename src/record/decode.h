#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "record/feedercabinet_data.h"

// The two conversion rules for cabinet variables, one per kind of record
// field. Pure: values in, values out; a refused value is std::nullopt and
// leaves the field as it was.
//
// Input is a variable as the SNMP library carries it: its type code, a
// pointer to its value (may be null) and the value's length in bytes.
// Integer types point at a native integer (the library's long; a 4-byte int
// is read too); any other width is refused rather than over-read.
namespace fc {

using ::kTextFieldSize;
using TextField = std::array<unsigned char, kTextFieldSize>;

namespace asn {
constexpr uint8_t kInteger = 0x02;
constexpr uint8_t kBitString = 0x03;
constexpr uint8_t kOctetString = 0x04;
constexpr uint8_t kCounter32 = 0x41;
constexpr uint8_t kGauge32 = 0x42;
constexpr uint8_t kTimeTicks = 0x43;
constexpr uint8_t kOpaque = 0x44;
constexpr uint8_t kNsapAddress = 0x45;
constexpr uint8_t kCounter64 = 0x46;
constexpr uint8_t kFloat = 0x48;
constexpr uint8_t kImpliedOctetString = 0xC4;
}  // namespace asn

// INTEGER, Counter32, Gauge32 and TimeTicks to the nearest float; a finite
// Float; or an OCTET STRING that is one number in strtod's syntax (white
// space around it allowed) within the float range.
std::optional<float> DecodeFloat(uint8_t type, const void* value, std::size_t length);

// String-like types only: the first 47 bytes as they are, zero-padded to 48.
// A zero-length value gives 48 zero bytes, and counts as a value.
std::optional<TextField> DecodeText(uint8_t type, const void* value, std::size_t length);

}  // namespace fc
