#pragma once

#include <memory>
#include <string>
#include <vector>

#include <json/value.h>

// The host's view of a device. The order of the virtual operations across
// this class and its host subclasses is part of the host's ABI: do not
// reorder.
class VDeviceInterface {
 public:
  virtual float Get_Value(unsigned int index, const std::string& key) const = 0;
  virtual bool LoadFromCache(const std::string& image) = 0;
  virtual bool LoadFromCache(const unsigned char* bytes, int length) = 0;
  virtual unsigned int DataId() const = 0;
  virtual const std::string& DeviceType() const = 0;
  virtual int DeviceIoControl(int code, void* in, void* out) = 0;
  virtual void RoundDone() = 0;
  virtual bool UseControllerDb() const = 0;
  virtual ~VDeviceInterface() = default;
  virtual void Reset() = 0;
  virtual bool InitV() = 0;
  virtual bool Init() = 0;
  virtual bool InitSetting(const Json::Value& setting) = 0;
  virtual bool IsSupportDevice(const std::string& deviceType) const = 0;
  virtual std::shared_ptr<VDeviceInterface> GetChildVDevice(unsigned int index) = 0;
  virtual std::vector<std::shared_ptr<VDeviceInterface>> GetAllChildVDevices() = 0;
};
