#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <iostream>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <boost/date_time/posix_time/ptime.hpp>
#include <json/value.h>

#include "base/mutex.h"
#include "base/thread_annotations.h"
#include "device/call_frame.h"
#include "device/call_gate.h"
#include "device/device_settings.h"
#include "device/host_entry.h"
#include "host/smd_vdevice.h"

// The generic device layer: owns the current record and the configuration
// tables, dispatches settings by configuration mode and runs the end of
// round. The device class on top adds only its acquisition.
//
// Locks, always taken in this order: recordMutex_ (the record, b_mode_ and a
// whole round, host calls of the round included), then mutex_ (the tables
// and jsonData_). InitSetting holds neither across the host's settings step.
// The host members a round writes (updateTime_, dataReady_, ruleValues_ ...)
// are the host's and carry no annotation; they are written only under
// recordMutex_. The concurrency model of the whole device is written beside
// class feedercabinet.
template <typename Record, typename Base, int N>
class UniDataDevice : public Base {
 public:
  // (alarm id, limit, recovery value, active, alarm level)
  using ThresholdEntry = std::tuple<std::string, float, float, bool, int>;
  using ThresholdMap = std::map<std::string, ThresholdEntry>;
  using AiSignalMap = std::map<std::string, std::pair<std::string, std::string>>;

  UniDataDevice();
  ~UniDataDevice() override {
    CloseCalls();
    calls_.Drain();
  }

  using Base::LoadFromCache;
  // Takes an image of exactly sizeof(Record) bytes as the current record and
  // runs a round; refuses any other length.
  bool LoadFromCache(const unsigned char* bytes, int length) override
      REQUIRES(!recordMutex_, !mutex_);
  void RoundDone() override REQUIRES(!mutex_);
  bool InitSetting(const Json::Value& setting) override REQUIRES(!mutex_);
  int process_data(int socketId, unsigned char* data, int length) override = 0;
  void RunCheckThreshold() override {}
  // Called by the round, which holds recordMutex_.
  void GenJsonData() override REQUIRES(recordMutex_) {}

  void CheckSignalThresholdMap(ThresholdMap& table, bool upper) REQUIRES(mutex_);
  // Writes the host's baoSettings_, which the round guards.
  bool CheckAOReport(const std::string& derivedId, const std::string& signalId, float value)
      REQUIRES(recordMutex_, mutex_);

 protected:
  // Refuses host calls from now on that are not nested in one already
  // inside; calls_.Drain() then waits for those. Idempotent; the
  // most-derived destructor calls it first. Aborts with a line when called
  // from inside one of this device's own calls, which would wait for itself.
  void CloseCalls();

  // InitSetting with its b_mode already read: `mode` when the settings set
  // it. Builds the mode's tables and runs the host's settings step.
  bool ApplySettings(const Json::Value& setting, std::optional<int> mode) REQUIRES(!mutex_);

  // Makes `fresh` the current record, stamped `now`, and runs its round, as
  // one step against host readers and cache loads.
  void CommitSample(const Record& fresh, const boost::posix_time::ptime& now)
      REQUIRES(!recordMutex_, !mutex_);

  // The configuration modes; each changes its tables under mutex_.
  void ApplyModelFile() REQUIRES(!mutex_);                           // 1
  void ApplyAlarmIds(const Json::Value& setting) REQUIRES(!mutex_);  // 3
  void ApplyThresholds(const Json::Value& setting) REQUIRES(!mutex_); // 5

  Record data_ GUARDED_BY(recordMutex_);
  int b_mode_ GUARDED_BY(recordMutex_) = 1;
  std::map<std::string, std::string> alarmIdMap_ GUARDED_BY(mutex_);
  std::map<std::string, std::string> signalNameMap_ GUARDED_BY(mutex_);
  std::map<std::string, std::string> alarmSignalIdMap_ GUARDED_BY(mutex_);
  ThresholdMap upThresholdMap_ GUARDED_BY(mutex_);
  ThresholdMap up2ThresholdMap_ GUARDED_BY(mutex_);
  ThresholdMap lowThresholdMap_ GUARDED_BY(mutex_);
  ThresholdMap low2ThresholdMap_ GUARDED_BY(mutex_);
  fc::Mutex mutex_ ACQUIRED_AFTER(recordMutex_);
  Json::Value jsonData_ GUARDED_BY(mutex_);
  AiSignalMap aiSignalIdMap_ GUARDED_BY(mutex_);
  // Recursive so that an observer of the round may read the record back.
  // Only a host entry that no round can be inside of requires it not held;
  // the round and a settings read take it as its own thread may hold it
  // (FC_BEGIN_MAYBE_HELD).
  mutable fc::RecursiveMutex recordMutex_;
  // The host calls inside the device now.
  CallGate calls_;
};

template <typename Record, typename Base, int N>
UniDataDevice<Record, Base, N>::UniDataDevice() {
  std::memset(static_cast<void*>(&data_), 0, sizeof(Record));
}

template <typename Record, typename Base, int N>
void UniDataDevice<Record, Base, N>::CloseCalls() {
  if (CallFrame::Inside(this)) {
    std::fputs("feedercabinet: destroyed from inside one of its own calls\n", stderr);
    std::abort();
  }
  calls_.Close();
}

template <typename Record, typename Base, int N>
bool UniDataDevice<Record, Base, N>::LoadFromCache(const unsigned char* bytes, int length) {
  const HostEntry entry(calls_, this, "LoadFromCache", RefusedInside::kRound);
  if (!entry) return false;
  if (bytes == nullptr || length != static_cast<int>(sizeof(Record))) return false;
  fc::RecursiveMutexLock lock(recordMutex_);
  std::memcpy(static_cast<void*>(&data_), bytes, sizeof(Record));
  this->dataReady_ = true;
  this->RoundDone();
  return true;
}

template <typename Record, typename Base, int N>
void UniDataDevice<Record, Base, N>::CommitSample(const Record& fresh,
                                                  const boost::posix_time::ptime& now) {
  fc::RecursiveMutexLock lock(recordMutex_);
  std::memcpy(static_cast<void*>(&data_), &fresh, sizeof(Record));
  this->updateTime_ = now;
  this->RoundDone();
}

template <typename Record, typename Base, int N>
bool UniDataDevice<Record, Base, N>::InitSetting(const Json::Value& setting) {
  const HostEntry entry(calls_, this, "InitSetting", RefusedInside::kChecks);
  if (!entry) return false;
  const fc::ModeRead read = fc::ReadMode(setting);
  if (!read.error.empty()) {
    std::fprintf(stderr, "feedercabinet: settings refused: %s\n", read.error.c_str());
    return false;
  }
  return ApplySettings(setting, read.mode);
}

template <typename Record, typename Base, int N>
bool UniDataDevice<Record, Base, N>::ApplySettings(const Json::Value& setting,
                                                   std::optional<int> given) {
  // The mode this call builds, as it set or found it: another host thread's
  // InitSetting may change b_mode_ meanwhile.
  int mode = 0;
  {
    // Inside a round's host call, which holds it, the settings may be read.
    FC_BEGIN_MAYBE_HELD
    fc::RecursiveMutexLock lock(recordMutex_);
    FC_END_MAYBE_HELD
    const uint32_t dataId = this->dataId_;
    std::memcpy(static_cast<void*>(&data_), &dataId, sizeof(dataId));
    if (given) {
      b_mode_ = *given;
      uint32_t id = 0;
      std::memcpy(&id, &data_, sizeof(id));
      std::cout << "InitSetting " << id << " b_mode_:" << b_mode_ << std::endl;
    }
    mode = b_mode_;
  }
  switch (mode) {
    case 1:
      ApplyModelFile();
      break;
    case 3:
      ApplyAlarmIds(setting);
      break;
    case 5:
      ApplyThresholds(setting);
      break;
    default:
      break;
  }
  return SMDVDevice::InitSetting(setting);
}

#include "device/uni_data_device_modes.h"
#include "device/uni_data_device_round.h"
