#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include <json/value.h>

#include "host/provider.h"
#include "host/smd_vdevice.h"
#include "output/output_file.h"
#include "output/site_report.h"
#include "site/verdict.h"

namespace fchost {

class DeviceSlot;

// The devices being checked at this moment, so that a signal can destroy
// them all. Thread-safe.
class SlotRegistry {
 public:
  // False once StopAll has begun: the caller makes no call into the slot.
  bool Add(DeviceSlot* slot);
  void Remove(DeviceSlot* slot);
  // No further slot is added; every registered one is destroyed.
  void StopAll();
  bool Stopping() const;
  // Waits up to `pause` for StopAll; true once it has begun.
  bool WaitStopping(std::chrono::milliseconds pause) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable stopped_;
  std::set<DeviceSlot*> slots_;  // guarded by mutex_
  bool stopping_ = false;        // guarded by mutex_
};

// What every cabinet of a site check shares.
struct SiteContext {
  std::shared_ptr<Provider> provider;
  Json::Value settings;  // as InitSetting gets them
  std::map<std::string, SMDVDevice::BAOSetting> hostReports;
  std::shared_ptr<OutputFile> records;  // null: not wanted
  CheckFacts base;  // the session settings' part of each cabinet's facts
  std::string hello;  // what each cabinet's port probe sends
  long cycles = 1;    // each cabinet's
  std::chrono::milliseconds interval{5000};  // from one cycle's end to the next one's start
};

// The session settings' part of the facts, from the merged settings.
CheckFacts SessionFacts(const Json::Value& settings);

// One cabinet: a device of the plug-in with the shared settings, its
// cycles `interval` apart, the port probe beside each, and the verdict.
// Destroys the device early when the port refuses; a later cycle then
// starts a new one, as a host would.
CabinetResult CheckCabinet(const Target& target, const SiteContext& context,
                           SlotRegistry& registry);

}  // namespace fchost
