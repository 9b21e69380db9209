#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <boost/date_time/posix_time/ptime.hpp>
#include <json/value.h>

#include "host/host_call.h"
#include "host/rule_value.h"
#include "host/vdevice_interface.h"

// The host's generic device: its members and the operations through which a
// device publishes records, saves history and reports alarms. Every such
// operation is delivered to the installed observer, in call order.
class SMDVDevice : public VDeviceInterface {
 public:
  // The host's analog-report setting for one signal id.
  struct BAOSetting {
    bool absoluteEnabled = false;
    float absoluteDelta = 0.0f;
    bool percentEnabled = false;
    float percentDelta = 0.0f;
    bool periodicEnabled = false;
    float periodMinutes = 0.0f;
    uint32_t lastReportTime = 0;  // seconds since the epoch
    float lastReportValue = 0.0f;
  };

  SMDVDevice();
  ~SMDVDevice() override;

  // VDeviceInterface.
  float Get_Value(unsigned int index, const std::string& key) const override;
  bool LoadFromCache(const std::string& image) override;
  bool LoadFromCache(const unsigned char* bytes, int length) override;
  unsigned int DataId() const override;
  const std::string& DeviceType() const override;
  int DeviceIoControl(int code, void* in, void* out) override;
  void RoundDone() override;
  bool UseControllerDb() const override;
  void Reset() override;
  bool InitV() override;
  bool Init() override;
  bool InitSetting(const Json::Value& setting) override;
  bool IsSupportDevice(const std::string& deviceType) const override;
  std::shared_ptr<VDeviceInterface> GetChildVDevice(unsigned int index) override;
  std::vector<std::shared_ptr<VDeviceInterface>> GetAllChildVDevices() override;

  virtual bool SendSP(int channel, const unsigned char* data, unsigned int length, bool force);
  virtual bool SendDelayData(int channel, const unsigned char* data, unsigned int length);
  virtual bool SendDoData(int index, int value);
  virtual bool ReadDi(int index, int& value);
  virtual bool ReadAi(int index, float& value);
  virtual bool Get_SP_Value(int index, float& value);
  virtual int process(const unsigned char* data, int length);
  virtual int process_data(int socketId, unsigned char* data, int length) = 0;

  // Host operations (not virtual).
  bool SaveDeviceHistory(const unsigned char* data, unsigned int length);
  bool CheckThreshold(const std::string& id, const std::string& name, const float& value,
                      int kind);
  bool CheckThresholdBool(int level, const std::string& name, const std::string& alarmId,
                          const std::string& valueText, const std::string& message, bool active,
                          unsigned short kind);
  bool CheckAOReport(const std::string& id, float value);
  // True when any rule value alarms.
  bool DoBatchCheckThreshold(const std::vector<rule_value>& values);

  // What the host sets before InitSetting, and what it reads back. The data
  // id may change at any time, also while a cycle runs.
  void SetDataId(uint32_t dataId);
  void SetBAOSettings(std::map<std::string, BAOSetting> settings);
  std::map<std::string, BAOSetting> BAOSettings() const;
  void SetObserver(std::shared_ptr<HostObserver> observer);

 protected:
  void Notify(const char* name, Json::Value args, const unsigned char* bytes = nullptr,
              unsigned int length = 0);

  std::atomic<uint32_t> dataId_{0};
  std::string deviceType_;
  bool useControllerDb_ = false;
  std::map<std::string, BAOSetting> baoSettings_;
  uint16_t dataStatus_ = 0;
  boost::posix_time::ptime updateTime_;
  bool dataReady_ = false;
  std::vector<rule_value> ruleValues_;
  bool checkResult_ = false;
  std::map<std::string, int> levelMap_;
  std::map<std::string, float> valueMap_;

 private:
  std::shared_ptr<HostObserver> observer_;
};
