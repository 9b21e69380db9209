#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <utility>

#include <json/value.h>

#include "host/host_call.h"
#include "host_side/signal_names.h"
#include "output/alarm_lines.h"

namespace fchost {

// What a device's rounds left, kept from the host calls fchost sees, round
// by round: a threshold alarm is active from the round whose
// CheckThresholdBool says active until one says it is not, as the device
// decided; an analog report is each CheckAOReport. Nothing is decided
// here. The limits and names come from the settings and the model file,
// read as the device reads them. Pure; not thread-safe.
class AlarmBook {
 public:
  AlarmBook() = default;
  // `settings` as InitSetting got them (mode 5's limits).
  AlarmBook(const Json::Value& settings, SignalNames names);

  // A round begins with the record it publishes (the sink's count).
  void BeginRound(std::size_t record);
  // Any host call of the round; those that are no alarm calls are passed by.
  void Take(const HostCall& call);
  // What the round left; the next round starts from it.
  RoundAlarms EndRound();

 private:
  using Key = std::pair<std::string, std::string>;  // (signal, alarm id)
  std::string NameOf(const std::string& signal) const;

  SignalNames names_;
  std::map<Key, AlarmLimit> limits_;
  std::map<Key, AlarmState> active_;
  // signal id → (value, record) of its latest report
  std::map<std::string, std::pair<float, std::size_t>> lastReports_;
  RoundAlarms round_;
};

}  // namespace fchost
