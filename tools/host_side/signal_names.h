#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <json/value.h>

#include "model/alarm_id_settings.h"
#include "model/ini_sections.h"

namespace fchost {

// The names a device's configuration gives its signals, as the device reads
// them: in mode 1 the model file's [AI] entries (key = id,name), in mode 3
// thresholdSetting's SignalName by member. A signal key is the name of the
// record field whose value the signal is (t1_c07). Only what the
// configuration says: a key it does not name has no entry.
struct SignalNames {
  std::map<std::string, std::string> byKey;       // signal key → name
  std::map<std::string, std::string> keyBySignalId;  // mode 1: signal id → key
};

// From the [AI] entries in file order: a later entry replaces an earlier
// one, as in the device's table. An empty name names nothing. Pure.
SignalNames NamesOfModel(const std::vector<fc::AiEntry>& entries);

// From mode 3's members: those with a SignalName. Pure.
SignalNames NamesOfSettings(const fc::AlarmIdSettings& settings);

// What a device with `dataId` and `deviceType` reads of its settings' mode
// (appSetting.b_mode, 1 when unset): in mode 1 the model file it finds from
// the working directory, searched and read with the device's own readers
// (a ".yaml" file, as for the device, gives nothing); in mode 3 the
// settings. A file the device could not read either gives nothing (the
// device refuses it in InitSetting).
SignalNames ReadSignalNames(const Json::Value& settings, uint32_t dataId,
                            const std::string& deviceType);

}  // namespace fchost
