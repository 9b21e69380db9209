/*
 * Turns the text of one report flag into a signal id and its report setting. The text is cut at
 * the first '=', then at the commas, and each piece at its first ':'; a piece that does not fit
 * ends the parse with a UsageError from the shared `fail` lambda.
 */
#include "cli/host_report_flag.h"

#include <cstdlib>
#include <limits>
#include <sstream>

#include "cli/fchost_options.h"

namespace fchost {

std::pair<std::string, SMDVDevice::BAOSetting> ParseHostReport(const std::string& flag,
                                                               const std::string& text) {
  const auto fail = [&](const std::string& why) {
    return UsageError(flag + " wants ID=abs:DELTA,pct:PERCENT,period:MINUTES (any of the "
                      "three" + why + "), not '" + text + "'");
  };
  const std::size_t eq = text.find('=');
  // Both sides of the '=' must be there: "=abs:1", "7" and "7=" are refused.
  if (eq == 0 || eq == std::string::npos || eq + 1 == text.size()) throw fail("");
  SMDVDevice::BAOSetting setting;
  std::istringstream criteria(text.substr(eq + 1));
  for (std::string criterion; std::getline(criteria, criterion, ',');) {
    const std::size_t colon = criterion.find(':');
    const std::string name = criterion.substr(0, colon);
    const std::string number = colon == std::string::npos ? "" : criterion.substr(colon + 1);
    char* end = nullptr;
    const double value = std::strtod(number.c_str(), &end);
    // Written as !(value >= 0) so that NaN, which compares false with everything, is refused along
    // with negatives. The upper bound keeps the casts to float below in range: 1e39 fits a double
    // but is refused.
    if (number.empty() || *end != '\0' || !(value >= 0) ||
        value > std::numeric_limits<float>::max()) {
      throw fail(", each a number of at least 0");
    }
    // A criterion given twice is no error; the later one wins, so "7=abs:1,abs:2" sets a delta of
    // 2.
    if (name == "abs") {
      setting.absoluteEnabled = true;
      setting.absoluteDelta = static_cast<float>(value);
    } else if (name == "pct") {
      setting.percentEnabled = true;
      setting.percentDelta = static_cast<float>(value);
    } else if (name == "period") {
      setting.periodicEnabled = true;
      setting.periodMinutes = static_cast<float>(value);
    } else {
      throw fail("");
    }
  }
  // A trailing comma leaves an empty criterion that getline does not show.
  if (text.back() == ',') throw fail("");
  return {text.substr(0, eq), setting};
}

}  // namespace fchost
