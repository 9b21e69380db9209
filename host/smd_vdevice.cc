/*
 * Turns the operations a device performs on its host into HostCall records for the installed
 * observer. Each reporting method packs its scalar arguments into a JSON object and passes it to
 * Notify, with the raw bytes where there are any, and then returns a fixed or simply derived
 * result. The remaining operations are plain defaults for subclasses to override. The observer
 * runs synchronously inside the reporting call, so it has finished before the device gets its
 * result.
 */
#include "host/smd_vdevice.h"

#include <stdexcept>
#include <utility>

SMDVDevice::SMDVDevice() = default;
SMDVDevice::~SMDVDevice() = default;

// The base class holds no readable values, so every index and key throws; callers must be ready
// for the exception until a subclass overrides this.
float SMDVDevice::Get_Value(unsigned int, const std::string&) const {
  throw std::out_of_range("数据未就绪");
}

// Forwards to the virtual pointer overload, so a subclass that overrides only that one also
// handles string images. The size travels separately, so zero bytes inside the image are kept.
bool SMDVDevice::LoadFromCache(const std::string& image) {
  return LoadFromCache(reinterpret_cast<const unsigned char*>(image.data()),
                       static_cast<int>(image.size()));
}

bool SMDVDevice::LoadFromCache(const unsigned char*, int) { return false; }

unsigned int SMDVDevice::DataId() const { return dataId_; }

const std::string& SMDVDevice::DeviceType() const { return deviceType_; }

int SMDVDevice::DeviceIoControl(int, void*, void*) { return -1; }

void SMDVDevice::RoundDone() {}

bool SMDVDevice::UseControllerDb() const { return useControllerDb_; }

void SMDVDevice::Reset() { Notify("Reset", Json::Value(Json::objectValue)); }

bool SMDVDevice::InitV() { return true; }

bool SMDVDevice::Init() { return true; }

// The setting is only reported, not stored or applied; a subclass that needs its contents has to
// read them itself.
bool SMDVDevice::InitSetting(const Json::Value& setting) {
  Json::Value args(Json::objectValue);
  args["setting"] = setting;
  Notify("InitSetting", std::move(args));
  return true;
}

bool SMDVDevice::IsSupportDevice(const std::string& deviceType) const {
  return deviceType == deviceType_;
}

std::shared_ptr<VDeviceInterface> SMDVDevice::GetChildVDevice(unsigned int) { return nullptr; }

std::vector<std::shared_ptr<VDeviceInterface>> SMDVDevice::GetAllChildVDevices() { return {}; }

// True means the call went through Notify, not that anyone received it: the result is the same
// with no observer installed. An exception from the observer passes through to the caller instead.
bool SMDVDevice::SendSP(int channel, const unsigned char* data, unsigned int length, bool force) {
  Json::Value args(Json::objectValue);
  args["channel"] = channel;
  args["length"] = length;
  args["force"] = force;
  Notify("SendSP", std::move(args), data, length);
  return true;
}

bool SMDVDevice::SendDelayData(int channel, const unsigned char* data, unsigned int length) {
  Json::Value args(Json::objectValue);
  args["channel"] = channel;
  args["length"] = length;
  Notify("SendDelayData", std::move(args), data, length);
  return true;
}

bool SMDVDevice::SendDoData(int, int) { return false; }

bool SMDVDevice::ReadDi(int, int&) { return false; }

bool SMDVDevice::ReadAi(int, float&) { return false; }

bool SMDVDevice::Get_SP_Value(int, float&) { return false; }

int SMDVDevice::process(const unsigned char*, int) { return 0; }

bool SMDVDevice::SaveDeviceHistory(const unsigned char* data, unsigned int length) {
  Json::Value args(Json::objectValue);
  args["length"] = length;
  Notify("SaveDeviceHistory", std::move(args), data, length);
  return true;
}

// Reports the value without comparing it to a limit, so the result is false whatever the value is.
bool SMDVDevice::CheckThreshold(const std::string& id, const std::string& name,
                                const float& value, int kind) {
  Json::Value args(Json::objectValue);
  args["id"] = id;
  args["name"] = name;
  args["value"] = value;
  args["kind"] = kind;
  Notify("CheckThreshold", std::move(args));
  return false;
}

// The caller has already decided the state: active is recorded and returned unchanged, for false
// as well as true.
bool SMDVDevice::CheckThresholdBool(int level, const std::string& name, const std::string& alarmId,
                                    const std::string& valueText, const std::string& message,
                                    bool active, unsigned short kind) {
  Json::Value args(Json::objectValue);
  args["level"] = level;
  args["name"] = name;
  args["alarmId"] = alarmId;
  args["valueText"] = valueText;
  args["message"] = message;
  args["active"] = active;
  args["kind"] = kind;
  Notify("CheckThresholdBool", std::move(args));
  return active;
}

bool SMDVDevice::CheckAOReport(const std::string& id, float value) {
  Json::Value args(Json::objectValue);
  args["id"] = id;
  args["value"] = value;
  Notify("CheckAOReport", std::move(args));
  return true;
}

// The result is the OR of the alarm flags already set in the values; no limit is evaluated here.
// Flags false, true, false give true, and an empty list gives false but is still reported. The
// loop does not stop at the first alarm, because every value must appear in the recorded list.
bool SMDVDevice::DoBatchCheckThreshold(const std::vector<rule_value>& values) {
  bool alarm = false;
  Json::Value list(Json::arrayValue);
  for (const auto& v : values) {
    Json::Value item(Json::objectValue);
    item["signalId"] = v.signalId;
    item["value"] = v.value;
    item["alarm"] = v.alarm;
    list.append(item);
    alarm = alarm || v.alarm;
  }
  Json::Value args(Json::objectValue);
  args["values"] = list;
  args["result"] = alarm;
  Notify("DoBatchCheckThreshold", std::move(args));
  return alarm;
}

void SMDVDevice::SetDataId(uint32_t dataId) { dataId_ = dataId; }

void SMDVDevice::SetBAOSettings(std::map<std::string, BAOSetting> settings) {
  baoSettings_ = std::move(settings);
}

std::map<std::string, SMDVDevice::BAOSetting> SMDVDevice::BAOSettings() const {
  return baoSettings_;
}

void SMDVDevice::SetObserver(std::shared_ptr<HostObserver> observer) {
  observer_ = std::move(observer);
}

void SMDVDevice::Notify(const char* name, Json::Value args, const unsigned char* bytes,
                        unsigned int length) {
  if (!observer_) return;
  HostCall call;
  call.name = name;
  call.args = std::move(args);
  // The bytes are copied because the record may outlive the caller's buffer. With a null pointer
  // they stay empty, even if the length in args is not zero.
  if (bytes != nullptr) call.bytes.assign(bytes, bytes + length);
  observer_->OnHostCall(call);
}
