#pragma once

#include <string>
#include <utility>
#include <vector>

#include <boost/property_tree/ptree.hpp>

namespace fc {

// key -> (signal id, signal name), in file order.
using AiEntry = std::pair<std::string, std::pair<std::string, std::string>>;
// key -> alarm signal id, in file order.
using AlarmEntry = std::pair<std::string, std::string>;

// The section `name` of a model file read from `file`. Throws ptree_bad_path,
// as get_child does, but naming the file. The INI reader drops sections
// without entries, so an empty section counts as missing.
const boost::property_tree::ptree& RequireSection(const boost::property_tree::ptree& tree,
                                                  const std::string& name,
                                                  const std::string& file);

// [AI] "key = id,name": split at the first comma, the name keeps any further
// commas; a value without a comma is both id and name.
std::vector<AiEntry> ParseAiSection(const boost::property_tree::ptree& section);

// [ALARM] "key = id[,rest]": everything from the first comma on is dropped.
std::vector<AlarmEntry> ParseAlarmSection(const boost::property_tree::ptree& section);

// The mode-1 log lines.
std::string AlarmEntryLine(const AlarmEntry& entry);  // "alarmSignalIdMap_ <key> : <id>"
std::string AiHeaderLine(const std::string& id);      // "AI <id>"
std::string AiEntryLine(const std::string& key,       // "first:<key> second:<id> name:<name>"
                        const std::pair<std::string, std::string>& signal);

}  // namespace fc
