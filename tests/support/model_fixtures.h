#pragma once

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <json/value.h>

#include "device/feedercabinet.h"
#include "host/recording_observer.h"

namespace model_test {

// Writes `text` to `path` (relative to the working directory), creating the
// parent directories.
void WriteFile(const std::string& path, const std::string& text);
void MakeDirectory(const std::string& path);

// The real device with its configuration tables and the host's level and
// value tables opened up; copies are taken under mutex_.
class ModelDevice : public feedercabinet {
 public:
  using ThresholdMap = UniDataDevice::ThresholdMap;

  explicit ModelDevice(uint32_t dataId);
  ~ModelDevice() override { StopSampling(); }

  RecordingObserver& observer() { return *observer_; }
  // Times the host's own settings step ran.
  std::size_t HostInitSettingCalls() const { return observer_->Count("InitSetting"); }

  AiSignalMap AiSignals();
  std::map<std::string, std::string> AlarmSignalIds();
  std::map<std::string, std::string> SignalNames();
  std::map<std::string, std::string> AlarmIds();
  // up, up2, low, low2
  std::vector<ThresholdMap> Thresholds();
  void SetThresholds(std::vector<ThresholdMap> maps);
  // True when no thread holds mutex_ right now.
  bool MutexFree();

  std::map<std::string, int>& levels() { return levelMap_; }
  std::map<std::string, float>& values() { return valueMap_; }

 private:
  std::shared_ptr<RecordingObserver> observer_;
};

// {"appSetting": {"b_mode": mode}} plus `thresholdSetting` when not null.
Json::Value ModeSetting(int mode, const Json::Value& thresholdSetting = Json::Value());

}  // namespace model_test
