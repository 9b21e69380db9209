/*
 * Reads JSON values as decimal numbers and clamps them into a long range, with unreadable text
 * becoming 0 instead of an error.
 */
#include "model/number_setting.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <string>

namespace fc {

double ToNumber(const Json::Value& value) {
  const std::string text = value.asString();
  std::size_t start = 0;
  while (start < text.size() && std::isspace(static_cast<unsigned char>(text[start]))) ++start;
  if (start < text.size() && (text[start] == '+' || text[start] == '-')) ++start;
  // strtod would also take hexadecimal, "inf" and "nan"; a decimal reading
  // stops at the first letter.
  if (start >= text.size() || !(std::isdigit(static_cast<unsigned char>(text[start])) ||
                                text[start] == '.')) {
    return 0;
  }
  // "0x10" passes the digit test above, and strtod would read it as 16.
  if (text.compare(start, 2, "0x") == 0 || text.compare(start, 2, "0X") == 0) return 0;
  const double number = std::strtod(text.c_str(), nullptr);
  return std::isnan(number) ? 0 : number;
}

long ClampToLong(double value, long min, long max) {
  if (std::isnan(value) || value <= static_cast<double>(min)) return min;
  // Compared before the cast, because converting a double outside long's range, such as 1e20, is
  // undefined.
  if (value >= static_cast<double>(max)) return max;
  return static_cast<long>(value);
}

}  // namespace fc
