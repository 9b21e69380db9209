/*
 * Works out which number the plug-in takes for a setting and warns where that differs from what
 * the settings say. A JSON value becomes text, the text a double, and the double is either
 * replaced by the setting's default or clamped to its range. NumberSettingWarnings goes through
 * the same functions as the session facts do, so a warning names the value the check itself uses.
 * The limits come from one table.
 */
#include "site/number_settings.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

namespace fchost {
namespace {

// The text the plug-in reads a setting from.
std::string TextOf(const Json::Value& value) {
  if (value.isString()) return value.asString();
  if (value.isNumeric() || value.isBool()) return value.asString();
  return "";
}

// Keeps out what strtod would take but the plug-in does not: "0x10" would give 16, and "inf" or
// "nan" are no decimal numbers. " -5" and ".5" pass.
bool StartsWithDecimal(const std::string& text) {
  std::size_t start = 0;
  while (start < text.size() && std::isspace(static_cast<unsigned char>(text[start]))) ++start;
  if (start < text.size() && (text[start] == '+' || text[start] == '-')) ++start;
  if (start >= text.size()) return false;
  if (text.compare(start, 2, "0x") == 0 || text.compare(start, 2, "0X") == 0) return false;
  return std::isdigit(static_cast<unsigned char>(text[start])) || text[start] == '.';
}

std::string Shown(const Json::Value& value) {
  return value.isString() ? "'" + value.asString() + "'" : TextOf(value);
}

}  // namespace

// Built once and never changed, so references into it stay valid for the rest of the run.
const std::vector<NumberSetting>& PluginNumberSettings() {
  static const std::vector<NumberSetting> settings = {
      {"snmp_timeout_ms", 10000, 0, false, 1, 24L * 3600 * 1000},
      {"snmp_retries", 1, 0, true, 0, 100},
      {"snmp_non_repeaters", 1, 0, true, 0, 1},
      {"snmp_max_repetitions", 100, 1, true, 1, 2147483647L},
  };
  return settings;
}

const NumberSetting& PluginNumberSetting(const std::string& key) {
  for (const NumberSetting& setting : PluginNumberSettings()) {
    if (key == setting.key) return setting;
  }
  throw std::invalid_argument("no number setting " + key);
}

double PluginNumber(const Json::Value& value) {
  const std::string text = TextOf(value);
  if (!StartsWithDecimal(text)) return 0;
  const double number = std::strtod(text.c_str(), nullptr);
  return std::isnan(number) ? 0 : number;
}

long PluginNumberValue(const Json::Value& app, const NumberSetting& setting) {
  if (!app.isObject() || !app.isMember(setting.key) || app[setting.key].isNull()) {
    return setting.otherwise;
  }
  const double value = PluginNumber(app[setting.key]);
  // For snmp_timeout_ms the floor 0 is not taken: 0 leaves 10000, while 0.5 passes and is raised
  // to 1 below. For snmp_retries the floor is taken: 0 stays 0, and -1 leaves the default 1.
  const bool taken = value > setting.floor || (setting.floorTaken && value == setting.floor);
  if (!taken) return setting.otherwise;
  // Both limits are tested as doubles before the cast, since casting a double that does not fit a
  // long is undefined. What is left lies strictly between them and loses its fraction: 2.7 gives
  // 2.
  if (value <= static_cast<double>(setting.min)) return setting.min;
  if (value >= static_cast<double>(setting.max)) return setting.max;
  return static_cast<long>(value);
}

std::vector<std::string> NumberSettingWarnings(const Json::Value& settings) {
  std::vector<std::string> warnings;
  if (!settings.isObject() || !settings["appSetting"].isObject()) return warnings;
  const Json::Value& app = settings["appSetting"];
  for (const NumberSetting& setting : PluginNumberSettings()) {
    if (!app.isMember(setting.key) || app[setting.key].isNull()) continue;
    const Json::Value& value = app[setting.key];
    if (value.isArray() || value.isObject()) continue;  // the plug-in refuses it, and says so
    const long taken = PluginNumberValue(app, setting);
    const double number = PluginNumber(value);
    const std::string head = std::string("appSetting.") + setting.key + " is " + Shown(value);
    const std::string range =
        " (" + std::to_string(setting.min) + " to " + std::to_string(setting.max) + ")";
    if (!StartsWithDecimal(TextOf(value))) {
      warnings.push_back(head + ", no decimal number: the plug-in reads 0 and takes " +
                         std::to_string(taken) + range);
    } else if (number > static_cast<double>(setting.max)) {
      warnings.push_back(head + ", above its limit: the plug-in takes " + std::to_string(taken) +
                         range);
    } else if (number < static_cast<double>(setting.min)) {
      // Tells the two outcomes below the range apart: a time-out of 0 keeps the default 10000, one
      // of 0.5 takes 1.
      const bool kept = taken == setting.otherwise && number != setting.otherwise;
      warnings.push_back(head + ", below its range: the plug-in " +
                         (kept ? "keeps its default " : "takes ") + std::to_string(taken) + range);
    }
  }
  return warnings;
}

}  // namespace fchost
