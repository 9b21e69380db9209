/*
 * Turns one device's alarm calls into a summary per round. The constructor collects limits from
 * the settings; after that the caller runs BeginRound, Take for the round's calls and EndRound, in
 * that order. Active alarms and the latest report of a signal carry over from round to round,
 * while round_ starts afresh in BeginRound.
 */
#include "host_side/alarm_book.h"

#include "device/device_settings.h"
#include "model/setting_value.h"
#include "model/threshold_settings.h"

namespace fchost {
namespace {

std::string Text(const Json::Value& value) { return value.isString() ? value.asString() : ""; }

}  // namespace

AlarmBook::AlarmBook(const Json::Value& settings, SignalNames names) : names_(std::move(names)) {
  // A missing mode counts as 1, so limits_ stays empty unless the settings say 5, and alarms then
  // carry no limit.
  if (fc::ReadMode(settings).mode.value_or(1) != 5) return;
  const fc::ThresholdSettings read =
      fc::ParseThresholdSettings(fc::Member(settings, "thresholdSetting"));
  // As the device's four tables hold them: a later row replaces an earlier
  // one of the same kind and signal.
  std::map<std::pair<std::string, fc::ThresholdKind>, const fc::ThresholdEntry*> tables;
  // The table points into read.rows, so `read` must stay alive and unchanged until the loop below
  // has copied the values.
  for (const fc::ThresholdRow& row : read.rows) tables[{row.signalName, row.kind}] = &row.entry;
  for (const auto& [at, entry] : tables) {
    const bool upper = at.second == fc::ThresholdKind::kUp || at.second == fc::ThresholdKind::kUp2;
    // Keyed by alarm id, not by kind: if two kinds of one signal share an id, the one later in
    // kind order wins.
    limits_[{at.first, std::get<0>(*entry)}] =
        AlarmLimit{upper, std::get<1>(*entry), std::get<2>(*entry)};
  }
}

std::string AlarmBook::NameOf(const std::string& signal) const {
  const auto name = names_.byKey.find(signal);
  return name == names_.byKey.end() ? "" : name->second;
}

void AlarmBook::BeginRound(std::size_t record) {
  round_ = RoundAlarms{};
  round_.record = record;
}

void AlarmBook::Take(const HostCall& call) {
  const Json::Value& a = call.args;
  if (call.name == "CheckThreshold") {
    round_.checked = true;
    ++round_.hostChecks;
  } else if (call.name == "CheckThresholdBool") {
    round_.checked = true;
    const Key key{Text(a["name"]), Text(a["alarmId"])};
    // Anything but a JSON true counts as inactive and so clears the alarm.
    const bool activeNow = a["active"].isBool() && a["active"].asBool();
    auto known = active_.find(key);
    if (!activeNow) {
      if (known == active_.end()) return;
      // Copied before the erase below frees the entry; level, limit and since stay as they were
      // while the alarm was active.
      AlarmState cleared = known->second;
      cleared.valueText = Text(a["valueText"]);
      cleared.valueRecord = round_.record;
      cleared.message = Text(a["message"]);
      round_.cleared.push_back(cleared);
      active_.erase(known);
      return;
    }
    // Name, limit and since are set only when the alarm starts. Active in records 3 and 4, it
    // keeps since 3 while valueRecord moves to 4.
    if (known == active_.end()) {
      AlarmState state;
      state.signal = key.first;
      state.name = NameOf(key.first);
      state.alarmId = key.second;
      state.since = round_.record;
      if (const auto limit = limits_.find(key); limit != limits_.end()) state.limit = limit->second;
      known = active_.emplace(key, state).first;
    }
    AlarmState& state = known->second;
    state.level = a["level"].isIntegral() ? a["level"].asInt() : 0;
    state.valueText = Text(a["valueText"]);
    state.valueRecord = round_.record;
    state.message = Text(a["message"]);
  } else if (call.name == "CheckAOReport") {
    round_.checked = true;
    AnalogReport report;
    report.signalId = Text(a["id"]);
    report.value = a["value"].isNumeric() ? a["value"].asFloat() : 0.0f;
    if (const auto key = names_.keyBySignalId.find(report.signalId);
        key != names_.keyBySignalId.end()) {
      report.signal = key->second;
      report.name = NameOf(key->second);
    }
    auto& last = lastReports_[report.signalId];
    // Record 0 marks the pair that operator[] has just created, so record numbers must start at 1.
    // With reports in records 2 and 5, the second one gets lastRecord 2.
    if (last.second != 0) {
      report.lastValue = last.first;
      report.lastRecord = last.second;
    }
    last = {report.value, round_.record};
    round_.reports.push_back(report);
  }
}

// Rebuilds the active list from active_ but leaves round_ in place, so a repeated call returns the
// same cleared alarms and reports until BeginRound.
RoundAlarms AlarmBook::EndRound() {
  round_.active.clear();
  for (const auto& [key, state] : active_) round_.active.push_back(state);
  return round_;
}

}  // namespace fchost
