#pragma once

#include <atomic>
#include <future>
#include <mutex>
#include <vector>

#include <json/value.h>

#include "device/feedercabinet.h"
#include "device/uni_data_device.h"
#include "host/smd_socket_device.h"
#include "record/feedercabinet_data.h"

namespace round_test {

// True when some thread other than a fresh one holds `mutex` right now (the
// caller included).
template <typename Mutex>
bool HeldElsewhere(Mutex& mutex) {
  return std::async(std::launch::async, [&mutex] {
           if (!mutex.TryLock()) return true;
           mutex.Unlock();
           return false;
         }).get();
}

// The record of `device`, copied under its record lock.
template <typename Device>
std::vector<unsigned char> Bytes(const Device& device) {
  fc::RecursiveMutexLock lock(device.recordMutex_);
  const auto* bytes = reinterpret_cast<const unsigned char*>(&device.data_);
  return std::vector<unsigned char>(bytes, bytes + sizeof(device.data_));
}

// A device on the generic layer whose GenJsonData() publishes the values a
// test staged, so that rounds reach the per-signal checks.
class RoundTestDevice : public UniDataDevice<feedercabinet_Data_t, SMDSocketDevice, 0> {
 public:
  using UniDataDevice::CommitSample;
  using UniDataDevice::aiSignalIdMap_;
  using UniDataDevice::b_mode_;
  using UniDataDevice::data_;
  using UniDataDevice::jsonData_;
  using UniDataDevice::low2ThresholdMap_;
  using UniDataDevice::lowThresholdMap_;
  using UniDataDevice::mutex_;
  using UniDataDevice::recordMutex_;
  using UniDataDevice::up2ThresholdMap_;
  using UniDataDevice::upThresholdMap_;
  using SMDVDevice::baoSettings_;
  using SMDVDevice::checkResult_;
  using SMDVDevice::dataReady_;
  using SMDVDevice::dataStatus_;
  using SMDVDevice::ruleValues_;
  using SMDVDevice::updateTime_;

  int process_data(int, unsigned char*, int) override { return 0; }
  // The current record, copied under the record lock.
  std::vector<unsigned char> RecordBytes() const { return Bytes(*this); }

  // Copies the staged values into jsonData_ (under mutex_, as any writer of
  // jsonData_ must) and appends the staged rule values.
  void GenJsonData() override;
  void RunCheckThreshold() override;

  // Values for the next rounds; a null value leaves jsonData_ null.
  void Stage(const Json::Value& values);
  void StageRuleValues(std::vector<rule_value> values);
  // Makes RunCheckThreshold() set checkResult_.
  void RaiseInHook(bool raise) { raiseInHook_ = raise; }
  int GenJsonCalls() const { return genJsonCalls_; }

 private:
  std::mutex stagedMutex_;
  Json::Value staged_;                // guarded by stagedMutex_
  std::vector<rule_value> stagedRules_;  // guarded by stagedMutex_
  bool raiseInHook_ = false;
  std::atomic<int> genJsonCalls_{0};
};

// The real device, its tables and host members opened up for tests.
class OpenFeederCabinet : public feedercabinet {
 public:
  ~OpenFeederCabinet() override { StopSampling(); }
  std::vector<unsigned char> RecordBytes() const { return Bytes(*this); }

  using UniDataDevice::CommitSample;
  using UniDataDevice::aiSignalIdMap_;
  using UniDataDevice::b_mode_;
  using UniDataDevice::data_;
  using UniDataDevice::jsonData_;
  using UniDataDevice::low2ThresholdMap_;
  using UniDataDevice::lowThresholdMap_;
  using UniDataDevice::mutex_;
  using UniDataDevice::recordMutex_;
  using UniDataDevice::up2ThresholdMap_;
  using UniDataDevice::upThresholdMap_;
  using SMDVDevice::baoSettings_;
  using SMDVDevice::checkResult_;
  using SMDVDevice::dataReady_;
  using SMDVDevice::ruleValues_;
  using SMDVDevice::updateTime_;
};

}  // namespace round_test
