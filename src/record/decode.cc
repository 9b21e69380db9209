#include "record/decode.h"

#include <cctype>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

namespace fc {
namespace {

// The native integer at `value`, truncated to its low 32 bits as the
// library does for 32-bit types.
std::optional<uint32_t> ReadInteger32(const void* value, std::size_t length) {
  if (length == sizeof(long)) {
    long wide = 0;
    std::memcpy(&wide, value, sizeof(wide));
    return static_cast<uint32_t>(static_cast<unsigned long>(wide));
  }
  if (length == sizeof(int32_t)) {
    uint32_t narrow = 0;
    std::memcpy(&narrow, value, sizeof(narrow));
    return narrow;
  }
  return std::nullopt;
}

std::optional<float> FloatFromText(const char* bytes, std::size_t length) {
  // Exactly the value's bytes: an embedded NUL ends strtod's scan but stays
  // part of the value, so the trailing check refuses it.
  const std::string text(bytes, length);
  const char* begin = text.c_str();
  char* end = nullptr;
  const double number = std::strtod(begin, &end);
  if (end == begin) return std::nullopt;
  const char* stop = begin + text.size();
  while (end < stop && std::isspace(static_cast<unsigned char>(*end))) ++end;
  if (end != stop) return std::nullopt;
  if (!std::isfinite(number) || number > FLT_MAX || number < -FLT_MAX) return std::nullopt;
  return static_cast<float>(number);
}

bool IsTextType(uint8_t type) {
  switch (type) {
    case asn::kBitString:
    case asn::kOctetString:
    case asn::kOpaque:
    case asn::kNsapAddress:
    case asn::kImpliedOctetString:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::optional<float> DecodeFloat(uint8_t type, const void* value, std::size_t length) {
  if (value == nullptr) return std::nullopt;
  switch (type) {
    case asn::kInteger: {
      const auto bits = ReadInteger32(value, length);
      if (!bits) return std::nullopt;
      return static_cast<float>(static_cast<int32_t>(*bits));
    }
    case asn::kCounter32:
    case asn::kGauge32:
    case asn::kTimeTicks: {
      const auto bits = ReadInteger32(value, length);
      if (!bits) return std::nullopt;
      return static_cast<float>(*bits);
    }
    case asn::kFloat: {
      if (length < sizeof(float)) return std::nullopt;
      float number = 0.0f;
      std::memcpy(&number, value, sizeof(number));
      // NaN fails the comparison as well.
      if (!(std::fabs(number) <= FLT_MAX)) return std::nullopt;
      return number;
    }
    case asn::kOctetString:
      return FloatFromText(static_cast<const char*>(value), length);
    default:
      return std::nullopt;
  }
}

std::optional<TextField> DecodeText(uint8_t type, const void* value, std::size_t length) {
  if (!IsTextType(type)) return std::nullopt;
  TextField field{};
  if (value == nullptr) {
    if (length != 0) return std::nullopt;
    return field;
  }
  // The last byte stays zero: a text field always ends with a NUL.
  std::memcpy(field.data(), value, length < kTextFieldSize - 1 ? length : kTextFieldSize - 1);
  return field;
}

}  // namespace fc
