/*
 * Builds a device wired to a recording observer, then drives it and reads back what it did.
 * MakeSnmpDevice attaches the device before giving it its settings; CycleReports runs a cycle, and
 * SentRecords, FloatAt and TextAt pick apart the records that reached the observer. DestroyTimed
 * consumes the device, while the shared observer stays readable for as long as the test holds it.
 */
#include "support/snmp_device.h"

#include <cstring>

namespace fc_test {

ber::Oid Root() { return {1, 3, 6, 1, 4, 1, 2011, 6, 178, 1, 1, 9, 10}; }

ber::Oid Under(std::initializer_list<unsigned long> suffix) {
  ber::Oid name = Root();
  name.insert(name.end(), suffix);
  return name;
}

ber::Oid Cell(unsigned table, unsigned column, unsigned long row) {
  // Cell(1, 2) gives root.1.1.2.4113.
  return Under({table, 1, column, row});
}

SnmpDevice MakeSnmpDevice(const std::string& address, const Json::Value& appSetting,
                          uint32_t dataId) {
  SnmpDevice made{std::make_shared<RecordingObserver>(), std::make_unique<ProbeDevice>()};
  Attach(*made.device, dataId, address, made.observer);
  Json::Value setting(Json::objectValue);
  // A reference into `setting`, so the writes below land in what InitSetting receives.
  Json::Value& app = setting["appSetting"];
  app["use_thread"] = 0;
  app["b_mode"] = 0;
  app["snmp_timeout_ms"] = 300;
  app["snmp_retries"] = 0;
  // The default argument is a null value and leaves the defaults as they are. Otherwise the
  // caller's keys win, and a nested object replaces the old one whole.
  if (appSetting.isObject()) {
    for (const std::string& key : appSetting.getMemberNames()) app[key] = appSetting[key];
  }
  made.device->InitSetting(setting);
  return made;
}

Json::Value V3App(const std::string& user, const std::string& level, const std::string& auth,
                  const std::string& authPass, const std::string& priv,
                  const std::string& privPass) {
  Json::Value app(Json::objectValue);
  app["snmp_version"] = "3";
  // User and level are written even when empty, unlike the protocols and passphrases.
  app["snmp_user"] = user;
  app["snmp_security_level"] = level;
  if (!auth.empty()) app["snmp_auth_protocol"] = auth;
  if (!authPass.empty()) app["snmp_auth_passphrase"] = authPass;
  if (!priv.empty()) app["snmp_priv_protocol"] = priv;
  if (!privPass.empty()) app["snmp_priv_passphrase"] = privPass;
  return app;
}

std::vector<std::string> CycleReports(ProbeDevice& device) {
  // The capture has to be in place before the cycle writes its first line.
  StderrCapture capture;
  device.RefreshStatus();
  return capture.Lines();
}

Destruction DestroyTimed(std::unique_ptr<ProbeDevice> device) {
  StderrCapture capture;
  const auto start = std::chrono::steady_clock::now();
  // Destroys the device here, between the two clock readings and under the capture, instead of
  // when the parameter goes out of scope.
  device.reset();
  const auto elapsed = std::chrono::steady_clock::now() - start;
  return {elapsed, capture.Lines()};
}

std::vector<std::vector<unsigned char>> SentRecords(const RecordingObserver& observer) {
  std::vector<std::vector<unsigned char>> records;
  for (const HostCall& call : observer.Calls()) {
    if (call.name == "SendSP") records.push_back(call.bytes);
  }
  return records;
}

float FloatAt(const std::vector<unsigned char>& record, std::size_t offset) {
  float value = 0;
  // The caller keeps offset + 4 within the record; the copy works at unaligned offsets.
  std::memcpy(&value, record.data() + offset, sizeof(value));
  return value;
}

std::string TextAt(const std::vector<unsigned char>& record, std::size_t offset) {
  // Returns all 48 bytes, NULs included, so leftovers behind the text show up in a comparison.
  return std::string(record.begin() + offset, record.begin() + offset + 48);
}

}  // namespace fc_test
