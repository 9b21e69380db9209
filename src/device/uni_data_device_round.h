/*
 * Runs one round over the current record: stamps it, sends it to the host, checks its values and
 * saves it to the history. The checks depend on b_mode_: mode 1 walks the signals of
 * aiSignalIdMap_, mode 5 the four threshold tables, both after GenJsonData has run and with values
 * taken from jsonData_. recordMutex_ is held from the stamp to the save, mutex_ only around the
 * table checks.
 */
#pragma once
// Definitions of UniDataDevice's end of round; included by uni_data_device.h.

#include <ctime>

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include "host/ttime.h"
#include "round/derived_id.h"
#include "round/float_text.h"
#include "round/report_decision.h"
#include "round/threshold_decision.h"

template <typename Record, typename Base, int N>
void UniDataDevice<Record, Base, N>::RoundDone() {
  // Held for the whole round: a cache load on a host thread and a commit on
  // the sampling thread never interleave, and host readers see whole records.
  const HostEntry entry(calls_, this, "RoundDone", RefusedInside::kRound);
  if (!entry) return;
  // A commit and a cache load run their round under it.
  FC_BEGIN_MAYBE_HELD
  fc::RecursiveMutexLock record(recordMutex_);
  FC_END_MAYBE_HELD
  const CallFrame round(this, CallPart::kRound);
  if (!this->dataReady_) this->dataReady_ = true;
  this->updateTime_ = boost::posix_time::second_clock::local_time();
  const ttime stamp = get_ttime(this->updateTime_);
  // Stamped before the send, so the bytes sent here and those saved at the end carry the same
  // time; `bytes` points into data_ itself.
  std::memcpy(data_.sample_time, stamp.data(), stamp.size());
  const auto* bytes = reinterpret_cast<const unsigned char*>(&data_);
  this->SMDVDevice::SendSP(0, bytes, sizeof(Record), false);
  this->Reset();
  this->checkResult_ = false;
  this->dataStatus_ = 1;
  this->RunCheckThreshold();
  // In any other mode, such as 3, neither branch runs, but the batch check and the save below
  // still do.
  if (b_mode_ == 1) {
    this->GenJsonData();
    fc::MutexLock lock(mutex_);
    const CallFrame checks(this, CallPart::kChecks);
    const Json::Value& values = jsonData_;
    for (const auto& entry : aiSignalIdMap_) {
      const std::string& signalId = entry.second.first;
      const std::string derivedId = fc::DerivedId(signalId);
      if (!values.isMember(entry.first)) continue;
      const Json::Value& member = values[entry.first];
      if (member.isNull()) continue;
      const float value = member.asFloat();
      this->CheckThreshold(derivedId, entry.second.second, value, 1);
      CheckAOReport(derivedId, signalId, value);
    }
  } else if (b_mode_ == 5) {
    this->GenJsonData();
    fc::MutexLock lock(mutex_);
    const CallFrame checks(this, CallPart::kChecks);
    CheckSignalThresholdMap(upThresholdMap_, true);
    CheckSignalThresholdMap(up2ThresholdMap_, true);
    CheckSignalThresholdMap(lowThresholdMap_, false);
    CheckSignalThresholdMap(low2ThresholdMap_, false);
  }
  std::cout << "rvSize is " << this->ruleValues_.size() << std::endl;
  // The batch check stands on the left so that it runs even when checkResult_ is already true;
  // swapped, || would skip it.
  this->checkResult_ = this->DoBatchCheckThreshold(this->ruleValues_) || this->checkResult_;
  this->SaveDeviceHistory(bytes, sizeof(Record));
  this->ruleValues_.clear();
}

template <typename Record, typename Base, int N>
void UniDataDevice<Record, Base, N>::CheckSignalThresholdMap(ThresholdMap& table, bool upper) {
  const Json::Value& values = jsonData_;
  for (auto& entry : table) {
    const std::string& name = entry.first;
    ThresholdEntry& threshold = entry.second;
    if (!values.isMember(name)) continue;
    const Json::Value& member = values[name];
    // Text would make asFloat throw, and null would read as 0 and be judged like a measured value.
    if (!member.isNumeric()) continue;
    const float value = member.asFloat();
    // A reference into the table, so the flag lasts until the next round; a mode 5 settings call
    // rebuilds the entries with it false.
    bool& active = std::get<3>(threshold);
    // The new flag stands even if the host call below throws.
    fc::ThresholdDecision decision = fc::DecideThreshold(active, std::get<1>(threshold),
                                                         std::get<2>(threshold), value, upper);
    active = decision.active;
    // Called for every numeric value, not just when the flag changes. The alarm id is the signal's
    // ID plus a table code: ID 17 in the upper table gives "17001".
    this->CheckThresholdBool(std::get<4>(threshold), name, std::get<0>(threshold),
                             fc::FloatText(value), decision.message, active, 1);
  }
}

template <typename Record, typename Base, int N>
bool UniDataDevice<Record, Base, N>::CheckAOReport(const std::string& derivedId,
                                                   const std::string& signalId, float value) {
  auto& settings = this->baoSettings_;
  if (settings.empty()) return false;
  auto selected = settings.find(signalId);
  if (selected == settings.end()) {
    const auto derived = settings.find(derivedId);
    if (derived == settings.end()) return false;
    // From now on the signal has its own setting; the derived id's stays as
    // the host left it.
    const SMDVDevice::BAOSetting copy = derived->second;
    // With its own copy, the signal's last report value and time no longer depend on the derived
    // id's entry.
    selected = settings.emplace(signalId, copy).first;
  }
  SMDVDevice::BAOSetting& setting = selected->second;
  if (!fc::ReportDue(setting, value, [] { return std::time(nullptr); })) return false;
  // Recorded before the host call, so a report that throws still counts as made.
  setting.lastReportValue = value;
  setting.lastReportTime = static_cast<uint32_t>(std::time(nullptr));
  this->SMDVDevice::CheckAOReport(signalId, value);
  return true;
}
