/*
 * Holds the list of setting names and checks a settings object against it. UnreadKeyWarnings looks
 * up each appSetting key in the list; for a stranger, NearestKey measures the edit distance to
 * each listed name and offers the closest.
 */
#include "cli/settings_keys.h"

#include <algorithm>

namespace fchost {
namespace {

// Counts the insertions, deletions and substitutions that turn `a` into `b`, keeping one row of
// the usual table. After pass i, row[j] is the distance from the first i characters of `a` to the
// first j of `b`; "mode" to "b_mode" gives 2.
std::size_t EditDistance(const std::string& a, const std::string& b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      // Saved before row[j] is overwritten, because the next column needs it as its diagonal.
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

const std::vector<std::string>& PluginAppSettingKeys() {
  static const std::vector<std::string> keys = {
      "use_thread",           "b_mode",           "signal_values",
      "community",            "snmp_timeout_ms",  "snmp_retries",
      "snmp_non_repeaters",   "snmp_max_repetitions", "snmp_version",
      "snmp_user",            "snmp_security_level",  "snmp_auth_protocol",
      "snmp_auth_passphrase", "snmp_priv_protocol",   "snmp_priv_passphrase",
      "snmp_context"};
  return keys;
}

std::string NearestKey(const std::string& key) {
  std::string best;
  std::size_t bestDistance = std::string::npos;
  for (const std::string& known : PluginAppSettingKeys()) {
    const std::size_t distance = EditDistance(Lower(key), known);
    // Strictly less, so on a tie the name listed first wins.
    if (distance < bestDistance) {
      bestDistance = distance;
      best = known;
    }
  }
  // A third of the key's length, at least 2: close enough to be a typo.
  const std::size_t allowed = std::max<std::size_t>(2, key.size() / 3);
  // "snmp_timout_ms" has 14 characters, so 4 edits are allowed; it is 1 away from
  // "snmp_timeout_ms", which is returned.
  return bestDistance <= allowed ? best : "";
}

std::vector<std::string> UnreadKeyWarnings(const Json::Value& settings) {
  std::vector<std::string> warnings;
  if (!settings.isObject() || !settings.isMember("appSetting")) return warnings;
  const Json::Value& app = settings["appSetting"];
  if (!app.isObject()) return warnings;
  const auto& known = PluginAppSettingKeys();
  for (const std::string& key : app.getMemberNames()) {
    // This match is exact in case, while NearestKey lowers the key: "Community" is warned about
    // and "community" suggested.
    if (std::find(known.begin(), known.end(), key) != known.end()) continue;
    const std::string nearest = NearestKey(key);
    warnings.push_back("appSetting." + key + " is not a setting the plug-in reads; it is ignored" +
                       (nearest.empty() ? std::string() : " (did you mean " + nearest + "?)"));
  }
  return warnings;
}

}  // namespace fchost
