#pragma once

#include <string>
#include <vector>

#include <json/value.h>

// One call that a device made into the host framework, as the host saw it.
struct HostCall {
  std::string name;                 // "SendSP", "CheckThreshold", ...
  Json::Value args;                 // the scalar arguments, by parameter name
  std::vector<unsigned char> bytes; // the record, for SendSP and SaveDeviceHistory
};

// Receives every host call of the devices it is installed on, on the thread
// that made the call (a sampling thread or a host thread): implementations
// must be thread-safe. An exception thrown here leaves the host operation,
// as a failing host would.
class HostObserver {
 public:
  virtual ~HostObserver() = default;
  virtual void OnHostCall(const HostCall& call) = 0;
};
