/*
 * Splits the [AI] and [ALARM] sections of a parsed model file into entries and formats their log
 * lines. RequireSection finds a section or throws, and the two parsers then walk its keys in
 * order; nothing here stores or prints.
 */
#include "model/ini_sections.h"

#include <boost/property_tree/exceptions.hpp>

namespace fc {

namespace pt = boost::property_tree;

// The result refers into `tree`, which must outlive it.
const pt::ptree& RequireSection(const pt::ptree& tree, const std::string& name,
                                const std::string& file) {
  const auto section = tree.get_child_optional(pt::ptree::path_type(name));
  if (!section) throw pt::ptree_bad_path(file + ": No such node", pt::ptree::path_type(name));
  return *section;
}

std::vector<AiEntry> ParseAiSection(const pt::ptree& section) {
  std::vector<AiEntry> entries;
  for (const auto& [key, child] : section) {
    const std::string& value = child.data();
    const auto comma = value.find(',');
    if (comma == std::string::npos) {
      entries.push_back({key, {value, value}});
    } else {
      // "12,Oil,temp" gives the id "12" and the name "Oil,temp"; spaces next to the comma are
      // kept.
      entries.push_back({key, {value.substr(0, comma), value.substr(comma + 1)}});
    }
  }
  return entries;
}

std::vector<AlarmEntry> ParseAlarmSection(const pt::ptree& section) {
  std::vector<AlarmEntry> entries;
  for (const auto& [key, child] : section) {
    const std::string& value = child.data();
    // Without a comma find gives npos, and substr then takes the whole value.
    entries.push_back({key, value.substr(0, value.find(','))});
  }
  return entries;
}

std::string AlarmEntryLine(const AlarmEntry& entry) {
  return "alarmSignalIdMap_ " + entry.first + " : " + entry.second;
}

std::string AiHeaderLine(const std::string& id) { return "AI " + id; }

std::string AiEntryLine(const std::string& key, const std::pair<std::string, std::string>& signal) {
  return "first:" + key + " second:" + signal.first + " name:" + signal.second;
}

}  // namespace fc
