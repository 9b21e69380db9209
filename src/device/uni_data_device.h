#pragma once

#include <cstring>
#include <iostream>
#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <boost/date_time/posix_time/ptime.hpp>
#include <json/value.h>

#include "host/smd_vdevice.h"
#include "model/setting_value.h"

// The generic device layer: owns the current record and the configuration
// tables, dispatches settings by configuration mode and runs the end of
// round. The device class on top adds only its acquisition.
//
// Locks, always taken in this order: recordMutex_ (the record, b_mode_ and a
// whole round, host calls of the round included), then mutex_ (the tables
// and jsonData_). InitSetting holds neither across the host's settings step.
template <typename Record, typename Base, int N>
class UniDataDevice : public Base {
 public:
  // (alarm id, limit, recovery value, active, alarm level)
  using ThresholdEntry = std::tuple<std::string, float, float, bool, int>;
  using ThresholdMap = std::map<std::string, ThresholdEntry>;
  using AiSignalMap = std::map<std::string, std::pair<std::string, std::string>>;

  UniDataDevice();
  ~UniDataDevice() override = default;

  using Base::LoadFromCache;
  // Takes an image of exactly sizeof(Record) bytes as the current record and
  // runs a round; refuses any other length.
  bool LoadFromCache(const unsigned char* bytes, int length) override;
  void RoundDone() override;
  bool InitSetting(const Json::Value& setting) override;
  int process_data(int socketId, unsigned char* data, int length) override = 0;
  void RunCheckThreshold() override {}
  void GenJsonData() override {}

  // Caller holds mutex_.
  void CheckSignalThresholdMap(ThresholdMap& table, bool upper);
  bool CheckAOReport(const std::string& derivedId, const std::string& signalId, float value);

 protected:
  // Makes `fresh` the current record, stamped `now`, and runs its round, as
  // one step against host readers and cache loads.
  void CommitSample(const Record& fresh, const boost::posix_time::ptime& now);

  // The configuration modes; each changes its tables under mutex_.
  void ApplyModelFile();                            // 1
  void ApplyAlarmIds(const Json::Value& setting);   // 3
  void ApplyThresholds(const Json::Value& setting); // 5

  Record data_;
  int b_mode_ = 1;
  std::map<std::string, std::string> alarmIdMap_;
  std::map<std::string, std::string> signalNameMap_;
  std::map<std::string, std::string> alarmSignalIdMap_;
  ThresholdMap upThresholdMap_;
  ThresholdMap up2ThresholdMap_;
  ThresholdMap lowThresholdMap_;
  ThresholdMap low2ThresholdMap_;
  std::mutex mutex_;
  Json::Value jsonData_;
  AiSignalMap aiSignalIdMap_;
  // Recursive so that an observer of the round may read the record back.
  mutable std::recursive_mutex recordMutex_;
};

template <typename Record, typename Base, int N>
UniDataDevice<Record, Base, N>::UniDataDevice() {
  std::memset(static_cast<void*>(&data_), 0, sizeof(Record));
}

template <typename Record, typename Base, int N>
bool UniDataDevice<Record, Base, N>::LoadFromCache(const unsigned char* bytes, int length) {
  if (bytes == nullptr || length != static_cast<int>(sizeof(Record))) return false;
  std::lock_guard<std::recursive_mutex> lock(recordMutex_);
  std::memcpy(static_cast<void*>(&data_), bytes, sizeof(Record));
  this->dataReady_ = true;
  this->RoundDone();
  return true;
}

template <typename Record, typename Base, int N>
void UniDataDevice<Record, Base, N>::CommitSample(const Record& fresh,
                                                  const boost::posix_time::ptime& now) {
  std::lock_guard<std::recursive_mutex> lock(recordMutex_);
  std::memcpy(static_cast<void*>(&data_), &fresh, sizeof(Record));
  this->updateTime_ = now;
  this->RoundDone();
}

template <typename Record, typename Base, int N>
bool UniDataDevice<Record, Base, N>::InitSetting(const Json::Value& setting) {
  // The mode this call builds, as it set or found it: another host thread's
  // InitSetting may change b_mode_ meanwhile.
  int mode = 0;
  {
    std::lock_guard<std::recursive_mutex> lock(recordMutex_);
    const uint32_t dataId = this->dataId_;
    std::memcpy(static_cast<void*>(&data_), &dataId, sizeof(dataId));
    const Json::Value& given = fc::Member(fc::Member(setting, "appSetting"), "b_mode");
    if (!given.isNull()) {
      b_mode_ = static_cast<int>(fc::ToLong(given));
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
