#pragma once

#include <json/value.h>

namespace fc {

// Number settings of the device's own (timeouts, counts), unlike the
// strtol-read keys of the host's settings: "1e3", 1e20 and 2.5 are the
// numbers they are, not 1, 1 and 2.

// The value's JSON text read as a decimal number, exponent forms included.
// Text that is no decimal number (hexadecimal, "nan", words) reads as 0.
// Throws the JSON library's error for arrays and objects.
double ToNumber(const Json::Value& value);

// `value` truncated toward zero and held within [min, max].
long ClampToLong(double value, long min, long max);

}  // namespace fc
