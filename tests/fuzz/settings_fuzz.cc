// Fuzz target of the address and settings path: any address text and any
// settings the host may give reach InitSetting and a RefreshStatus cycle,
// which must end in lines, never in an exception out of the host call.
//
// The input is the address, a newline, and the settings: a JSON document, or
// else text that becomes the value of one appSetting key (its first byte
// picks the key). Nothing leaves the machine: every send fails with
// ENETUNREACH, every connect with ECONNREFUSED, and names are looked up only
// when numeric.

#include <netdb.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>

#include <json/reader.h>
#include <json/value.h>

#include "device/feedercabinet.h"
#include "host/recording_observer.h"
#include "support/interposed_call.h"

extern "C" {

ssize_t sendto(int, const void*, size_t, int, const sockaddr*, socklen_t) {
  errno = ENETUNREACH;
  return -1;
}

ssize_t sendmsg(int, const msghdr*, int) {
  errno = ENETUNREACH;
  return -1;
}

int sendmmsg(int, mmsghdr*, unsigned int, int) {
  errno = ENETUNREACH;
  return -1;
}

ssize_t send(int, const void*, size_t, int) {
  errno = ENETUNREACH;
  return -1;
}

int connect(int, const sockaddr*, socklen_t) {
  errno = ECONNREFUSED;
  return -1;
}

int getaddrinfo(const char* node, const char* service, const addrinfo* hints, addrinfo** res) {
  using Call = int (*)(const char*, const char*, const addrinfo*, addrinfo**);
  static const Call next = fc_test::NextCall<Call>("getaddrinfo", "__interceptor_getaddrinfo");
  addrinfo numeric{};
  if (hints != nullptr) numeric = *hints;
  numeric.ai_flags |= AI_NUMERICHOST;
  return next(node, service, &numeric, res);
}

}  // extern "C"

namespace {

constexpr const char* kKeys[] = {
    "snmp_version",         "snmp_user",           "snmp_security_level",
    "snmp_auth_protocol",   "snmp_priv_protocol",  "snmp_auth_passphrase",
    "snmp_priv_passphrase", "snmp_context",        "snmp_timeout_ms",
    "snmp_retries",         "snmp_non_repeaters",  "snmp_max_repetitions",
    "community",            "b_mode",              "signal_values",
};

Json::Value Settings(const std::string& text) {
  Json::CharReaderBuilder builder;
  std::istringstream in(text);
  Json::Value value;
  std::string errors;
  if (!text.empty() && Json::parseFromStream(builder, in, &value, &errors)) return value;
  Json::Value setting;
  const std::size_t key = text.empty() ? 0 : static_cast<unsigned char>(text[0]);
  setting["appSetting"][kKeys[key % (sizeof(kKeys) / sizeof(kKeys[0]))]] =
      text.empty() ? std::string() : text.substr(1);
  return setting;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::size_t newline = input.find('\n');
  const std::string address = input.substr(0, newline);
  Json::Value setting =
      Settings(newline == std::string::npos ? std::string() : input.substr(newline + 1));
  // Cycles run inside RefreshStatus, where an exception would reach the host.
  if (setting.isObject() && setting["appSetting"].isObject()) {
    setting["appSetting"]["use_thread"] = 0;
  }
  auto device = std::make_unique<feedercabinet>();
  device->SetDataId(258);
  device->SetAddress(address);
  device->SetBAOSettings({});
  device->SetObserver(std::make_shared<RecordingObserver>());
  device->InitSetting(setting);
  device->RefreshStatus();
  device->RefreshStatus();
  return 0;
}
