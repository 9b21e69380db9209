#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "host/host_call.h"

namespace fchost {

// The line fchost prints for an alarm-related host call (CheckThreshold,
// CheckThresholdBool, CheckAOReport), indented under the record's table and
// ended with a newline; nothing for any other call. Pure.
std::optional<std::string> AlarmLine(const HostCall& call);

// The limit a threshold alarm's settings give it.
struct AlarmLimit {
  bool upper = true;   // an alarm at or above `limit`; false: at or below
  float limit = 0;
  float recovery = 0;  // where an active alarm clears
};

// A threshold alarm as its CheckThresholdBool calls showed it.
struct AlarmState {
  std::string signal;  // the signal's key (a field's name with signal values)
  std::string name;    // empty: the configuration names no such signal
  std::string alarmId;
  int level = 0;
  std::string valueText;  // of its latest call, as the device wrote it
  std::size_t valueRecord = 0;  // the record of that call
  std::string message;    // of its latest call
  std::optional<AlarmLimit> limit;
  std::size_t since = 0;  // the record whose round raised it
};

// An analog report the round made (CheckAOReport).
struct AnalogReport {
  std::string signalId;
  std::string signal;  // empty: the model file names no signal with this id
  std::string name;
  float value = 0;
  std::optional<float> lastValue;  // this run's previous report of the id
  std::size_t lastRecord = 0;
};

// What one round left: the alarms active after it, those it cleared and
// the reports it made.
struct RoundAlarms {
  std::size_t record = 0;  // the record the round published
  bool checked = false;    // the round made alarm-related host calls
  std::size_t hostChecks = 0;  // CheckThreshold calls: the host's own limits decide
  std::vector<AlarmState> active;
  std::vector<AlarmState> cleared;
  std::vector<AnalogReport> reports;
};

// The round's alarms and reports in words, a heading and one indented line
// each, for the table; nothing for a round that checked nothing and holds
// no alarm. Pure.
std::string RoundAlarmsText(const RoundAlarms& round);

// The JSON members "alarms", "cleared" and "reports" (no braces). Pure.
std::string RoundAlarmsJson(const RoundAlarms& round);

}  // namespace fchost
