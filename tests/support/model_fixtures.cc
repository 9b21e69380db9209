/*
 * Supplies files, settings and an opened-up device for model tests. ModelDevice installs its own
 * recording observer on construction and reads or replaces the device's protected tables under
 * mutex_, so a test works on copies and not on live maps.
 */
#include "support/model_fixtures.h"

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace model_test {

namespace fs = std::filesystem;

void WriteFile(const std::string& path, const std::string& text) {
  // A bare file name has an empty parent path and no directory to create.
  const fs::path parent = fs::path(path).parent_path();
  if (!parent.empty()) fs::create_directories(parent);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + path);
}

void MakeDirectory(const std::string& path) { fs::create_directories(path); }

ModelDevice::ModelDevice(uint32_t dataId) : observer_(std::make_shared<RecordingObserver>()) {
  SetDataId(dataId);
  SetObserver(observer_);
}

ModelDevice::AiSignalMap ModelDevice::AiSignals() {
  fc::MutexLock lock(mutex_);
  // The copy is made before the lock is released, so the caller may read it while the device goes
  // on.
  return aiSignalIdMap_;
}

std::map<std::string, std::string> ModelDevice::AlarmSignalIds() {
  fc::MutexLock lock(mutex_);
  return alarmSignalIdMap_;
}

std::map<std::string, std::string> ModelDevice::SignalNames() {
  fc::MutexLock lock(mutex_);
  return signalNameMap_;
}

std::map<std::string, std::string> ModelDevice::AlarmIds() {
  fc::MutexLock lock(mutex_);
  return alarmIdMap_;
}

std::vector<ModelDevice::ThresholdMap> ModelDevice::Thresholds() {
  fc::MutexLock lock(mutex_);
  return {upThresholdMap_, up2ThresholdMap_, lowThresholdMap_, low2ThresholdMap_};
}

void ModelDevice::SetThresholds(std::vector<ThresholdMap> maps) {
  fc::MutexLock lock(mutex_);
  // Exactly four maps are needed below. A shorter list is filled up with empty maps, so passing
  // two clears both low tables; extras are dropped.
  maps.resize(4);
  upThresholdMap_ = std::move(maps[0]);
  up2ThresholdMap_ = std::move(maps[1]);
  lowThresholdMap_ = std::move(maps[2]);
  low2ThresholdMap_ = std::move(maps[3]);
}

bool ModelDevice::MutexFree() {
  // Tried from another thread: try_lock on a mutex the caller holds is
  // undefined.
  bool free = false;
  std::thread probe([&] {
    free = mutex_.TryLock();
    if (free) mutex_.Unlock();
  });
  // The join makes the probe's write to free visible before it is read.
  probe.join();
  return free;
}

Json::Value ModeSetting(int mode, const Json::Value& thresholdSetting) {
  Json::Value setting(Json::objectValue);
  setting["appSetting"]["b_mode"] = mode;
  // A null setting leaves the key out altogether, while an empty object is still added.
  if (!thresholdSetting.isNull()) setting["thresholdSetting"] = thresholdSetting;
  return setting;
}

}  // namespace model_test
