/*
 * Finds readable names for a device's signals, from the source its mode selects: the AI section of
 * an INI model file in mode 1, the threshold settings in mode 3. ReadSignalNames picks the source
 * and passes the parsed entries to one of the two builders; other modes give no names.
 */
#include "host_side/signal_names.h"

#include <unistd.h>

#include <exception>

#include <boost/property_tree/ptree.hpp>

#include "device/device_settings.h"
#include "model/ini_file.h"
#include "model/model_file_search.h"
#include "model/setting_value.h"

namespace fchost {

SignalNames NamesOfModel(const std::vector<fc::AiEntry>& entries) {
  std::map<std::string, std::pair<std::string, std::string>> table;  // as the device keeps it
  // A later entry replaces an earlier one with the same key, before the ids are indexed.
  for (const auto& [key, signal] : entries) table[key] = signal;
  SignalNames names;
  for (const auto& [key, signal] : table) {
    if (!signal.second.empty()) names.byKey[key] = signal.second;
    // If keys "a" and "b" both have id "7", emplace keeps "a". Entries without a name are indexed
    // too.
    names.keyBySignalId.emplace(signal.first, key);  // the first key in key order
  }
  return names;
}

// Fills byKey only; without keyBySignalId, AlarmBook cannot tie an analog report to its signal.
SignalNames NamesOfSettings(const fc::AlarmIdSettings& settings) {
  SignalNames names;
  for (const fc::AlarmIdMember& member : settings.members) {
    if (member.signalName && !member.signalName->empty()) {
      names.byKey[member.key] = *member.signalName;
    }
  }
  return names;
}

SignalNames ReadSignalNames(const Json::Value& settings, uint32_t dataId,
                            const std::string& deviceType) {
  const int mode = fc::ReadMode(settings).mode.value_or(1);
  try {
    if (mode == 3) {
      return NamesOfSettings(fc::ParseAlarmIdSettings(fc::Member(settings, "thresholdSetting")));
    }
    if (mode != 1) return {};
    const std::string path = fc::FindModelFile(
        fc::ModelFileCandidates(fc::DataIdText(dataId), deviceType),
        [](const std::string& candidate) { return ::access(candidate.c_str(), F_OK) == 0; });
    if (fc::KindOfModelFile(path) != fc::ModelFileKind::kIni) return {};
    boost::property_tree::ptree tree;
    fc::ReadIniFile(path, tree);
    return NamesOfModel(fc::ParseAiSection(fc::RequireSection(tree, "AI", path)));
  } catch (const std::exception&) {
    // Names only label the output, so a model file or settings that cannot be read give none
    // instead of an error.
    return {};
  }
}

}  // namespace fchost
