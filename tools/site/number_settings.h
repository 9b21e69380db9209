#pragma once

#include <string>
#include <vector>

#include <json/value.h>

namespace fchost {

// A number setting of appSetting and how the plug-in reads it: a value
// below `floor` (or at it, unless `floorTaken`) leaves `otherwise`; any
// other is clamped to [min, max].
struct NumberSetting {
  const char* key;
  long otherwise;
  double floor;
  bool floorTaken;
  long min;
  long max;
};

// snmp_timeout_ms, snmp_retries, snmp_non_repeaters, snmp_max_repetitions.
const std::vector<NumberSetting>& PluginNumberSettings();
const NumberSetting& PluginNumberSetting(const std::string& key);

// The number in `value` as the plug-in reads it: a decimal number from the
// start of its text (blanks and a sign first), else 0; never NaN. Pure.
double PluginNumber(const Json::Value& value);

// What the plug-in takes for `setting` from appSetting `app` (an object or
// null). Pure; 1e308 is `max`, never an overflow.
long PluginNumberValue(const Json::Value& app, const NumberSetting& setting);

// One warning per number setting the plug-in does not take as given: no
// decimal number, out of its range. Pure.
std::vector<std::string> NumberSettingWarnings(const Json::Value& settings);

}  // namespace fchost
