#pragma once

#include <exception>
#include <string>
#include <tuple>
#include <vector>

#include <json/value.h>

namespace fc {

// (alarm id, limit, recovery value, active, alarm level)
using ThresholdEntry = std::tuple<std::string, float, float, bool, int>;

// The four kinds of limit, in the order mode 5 takes them; the alarm id is
// the signal's ID followed by the kind's code "001" to "004".
enum class ThresholdKind { kUp, kUp2, kLow, kLow2 };

struct ThresholdRow {
  ThresholdKind kind;
  std::string signalName;
  ThresholdEntry entry;  // stored inactive
};

struct ThresholdSettings {
  // In storing order: a later row replaces an earlier one of the same kind
  // and signal name.
  std::vector<ThresholdRow> rows;
  // The JSON library's error (a value that is no text); null when all was
  // read. The rows before it stand.
  std::exception_ptr error;
};

// Reads the mode-5 `thresholdSetting`: per member object with non-empty ID
// and SignalName, each kind whose limit, recovery and level are all set and
// non-empty. Anything but an object gives no rows.
ThresholdSettings ParseThresholdSettings(const Json::Value& thresholdSetting);

// strtod's double narrowed to float, rounding to nearest as the language's
// conversion does: only values from half a unit beyond the largest float on
// give an infinity.
float NarrowToFloat(double value);

}  // namespace fc
