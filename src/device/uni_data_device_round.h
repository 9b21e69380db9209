#pragma once
// Definitions of UniDataDevice's end of round; included by uni_data_device.h.

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include "host/ttime.h"

template <typename Record, typename Base, int N>
void UniDataDevice<Record, Base, N>::RoundDone() {
  std::lock_guard<std::recursive_mutex> record(recordMutex_);
  if (!this->dataReady_) this->dataReady_ = true;
  this->updateTime_ = boost::posix_time::second_clock::local_time();
  const ttime stamp = get_ttime(this->updateTime_);
  std::memcpy(data_.sample_time, stamp.data(), stamp.size());
  const auto* bytes = reinterpret_cast<const unsigned char*>(&data_);
  SMDVDevice::SendSP(0, bytes, sizeof(Record), false);
  this->Reset();
  this->checkResult_ = false;
  this->dataStatus_ = 1;
  this->RunCheckThreshold();
  if (b_mode_ == 1) {
    this->GenJsonData();
    std::lock_guard<std::mutex> lock(mutex_);
    // TODO(round): derived id and per-signal checks.
  } else if (b_mode_ == 5) {
    this->GenJsonData();
    std::lock_guard<std::mutex> lock(mutex_);
    CheckSignalThresholdMap(upThresholdMap_, true);
    CheckSignalThresholdMap(up2ThresholdMap_, true);
    CheckSignalThresholdMap(lowThresholdMap_, false);
    CheckSignalThresholdMap(low2ThresholdMap_, false);
  }
  std::cout << "rvSize is " << this->ruleValues_.size() << std::endl;
  this->checkResult_ = this->DoBatchCheckThreshold(this->ruleValues_) || this->checkResult_;
  this->SaveDeviceHistory(bytes, sizeof(Record));
  this->ruleValues_.clear();
}

template <typename Record, typename Base, int N>
void UniDataDevice<Record, Base, N>::CheckSignalThresholdMap(ThresholdMap& /*table*/,
                                                             bool /*upper*/) {
  // TODO(round)
}

template <typename Record, typename Base, int N>
bool UniDataDevice<Record, Base, N>::CheckAOReport(const std::string& /*derivedId*/,
                                                   const std::string& /*signalId*/,
                                                   float /*value*/) {
  return false;  // TODO(round)
}
