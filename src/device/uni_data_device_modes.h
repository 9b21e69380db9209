#pragma once
// Definitions of UniDataDevice's configuration modes; included by
// uni_data_device.h. The model/ functions turn the INI tree and the JSON
// settings into entries; here they are applied under mutex_ and logged.

#include <unistd.h>

#include <exception>
#include <locale>
#include <type_traits>

#include <boost/property_tree/ini_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include "model/alarm_id_settings.h"
#include "model/ini_file.h"
#include "model/ini_sections.h"
#include "model/model_file_search.h"
#include "model/setting_value.h"
#include "model/threshold_settings.h"

template <typename Record, typename Base, int N>
void UniDataDevice<Record, Base, N>::ApplyModelFile() {
  const std::string id = fc::DataIdText(this->DataId());
  const std::string& model = this->DeviceType();
  // Existence only: a directory named like a candidate ends the search too.
  const std::string path =
      fc::FindModelFile(fc::ModelFileCandidates(id, model), [](const std::string& candidate) {
        return ::access(candidate.c_str(), F_OK) == 0;
      });
  if (path.empty()) std::cout << fc::ModelFileNotFoundLine(id, model) << std::endl;
  std::cout << "parse ini/yaml filename:" << path << std::endl;
  const fc::ModelFileKind kind = fc::KindOfModelFile(path);
  if (kind == fc::ModelFileKind::kNone) return;
  // A ".yaml" file ends the search but is not read.
  if (kind == fc::ModelFileKind::kIni) {
    boost::property_tree::ptree tree;
    fc::ReadIniFile(path, tree);
    const auto signals = fc::ParseAiSection(fc::RequireSection(tree, "AI", path));
    {
      fc::MutexLock lock(mutex_);
      for (const auto& [key, signal] : signals) aiSignalIdMap_[key] = signal;
    }
    // Looked up only now: without [ALARM] the [AI] entries above stay.
    const auto alarms = fc::ParseAlarmSection(fc::RequireSection(tree, "ALARM", path));
    fc::MutexLock lock(mutex_);
    for (const auto& entry : alarms) {
      alarmSignalIdMap_[entry.first] = entry.second;
      std::cout << fc::AlarmEntryLine(entry) << std::endl;
    }
  }
  fc::MutexLock lock(mutex_);
  std::cout << fc::AiHeaderLine(id) << std::endl;
  for (const auto& [key, signal] : aiSignalIdMap_) {
    std::cout << fc::AiEntryLine(key, signal) << std::endl;
  }
}

template <typename Record, typename Base, int N>
void UniDataDevice<Record, Base, N>::ApplyAlarmIds(const Json::Value& setting) {
  std::cout << "here 1" << std::endl;
  const fc::AlarmIdSettings parsed =
      fc::ParseAlarmIdSettings(fc::Member(setting, "thresholdSetting"));
  if (!parsed.present) return;
  std::cout << "here 2" << std::endl;
  const std::string id = fc::DataIdText(this->DataId());
  {
    fc::MutexLock lock(mutex_);
    for (const fc::AlarmIdMember& member : parsed.members) {
      std::cout << "here " << member.key << std::endl;
      if (!member.isObject) continue;
      if (member.signalName) signalNameMap_[member.key] = *member.signalName;
      for (const std::string& identifier : member.missing) {
        std::cout << fc::MissingIdentifierLine(id, identifier) << std::endl;
      }
      if (!member.complete) break;
      // Indexing the host's tables stores 0 for a key they lack.
      std::cout << "velnor:" << member.key << ":" << member.alarmText
                << " level:" << this->levelMap_[member.key]
                << " value:" << this->valueMap_[member.key] << std::endl;
      alarmIdMap_[member.key] = member.alarmText;
    }
  }
  if (parsed.error) std::rethrow_exception(parsed.error);
}

template <typename Record, typename Base, int N>
void UniDataDevice<Record, Base, N>::ApplyThresholds(const Json::Value& setting) {
  static_assert(std::is_same_v<ThresholdEntry, fc::ThresholdEntry>);
  const fc::ThresholdSettings parsed =
      fc::ParseThresholdSettings(fc::Member(setting, "thresholdSetting"));
  {
    fc::MutexLock lock(mutex_);
    ThresholdMap* const maps[] = {&upThresholdMap_, &up2ThresholdMap_, &lowThresholdMap_,
                                  &low2ThresholdMap_};
    // Every mode-5 call starts from empty maps, also without thresholdSetting.
    for (ThresholdMap* map : maps) map->clear();
    for (const fc::ThresholdRow& row : parsed.rows) {
      (*maps[static_cast<int>(row.kind)])[row.signalName] = row.entry;
    }
  }
  if (parsed.error) std::rethrow_exception(parsed.error);
}
