#include "device/feedercabinet.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <stdexcept>

#include "base/forget_thread.h"
#include "record/signal_values.h"

namespace {

constexpr oid kRootOid[] = {1, 3, 6, 1, 4, 1, 2011, 6, 178, 1, 1, 9, 10};
constexpr std::chrono::seconds kPause{5};

void RefuseSettings(const std::string& error) {
  std::fprintf(stderr, "feedercabinet: settings refused: %s\n", error.c_str());
}

}  // namespace

feedercabinet::feedercabinet() {
  std::memset(rootOid_, 0, sizeof(rootOid_));
  std::memcpy(rootOid_, kRootOid, sizeof(kRootOid));
  rootOidLen_ = sizeof(kRootOid) / sizeof(kRootOid[0]);
  deviceType_ = "feedercabinet";
  fc::InitSessionDefaults(&snmpSession_);
  snmpSession_.version = SNMP_VERSION_2c;
  fc::MutexLock lock(settingsMutex_);
  Install(fc::DeviceSettings());
}

class feedercabinet::InitScope {
 public:
  explicit InitScope(feedercabinet& device) : device_(device) {
    fc::MutexLock lock(device_.settingsMutex_);
    ++device_.initDepth_;
  }
  ~InitScope() {
    {
      fc::MutexLock lock(device_.settingsMutex_);
      --device_.initDepth_;
    }
    device_.initChanged_.SignalAll();
  }
  InitScope(const InitScope&) = delete;
  InitScope& operator=(const InitScope&) = delete;

 private:
  feedercabinet& device_;
};

feedercabinet::~feedercabinet() { StopSampling(); }

void feedercabinet::StopSampling() {
  CloseCalls();
  bool forkedAway = false;
  {
    // Raised under the lock, so that a thread waiting for the settings
    // cannot miss it.
    fc::MutexLock lock(settingsMutex_);
    // In a forked child, a sampling thread of the parent's does not exist,
    // nor does the cycle it may have been running (the only one a device
    // with a sampling thread runs), nor its waits; nothing here waits for
    // them.
    forkedAway = sampleThread_ && samplePid_ != getpid();
    if (forkedAway) {
      stop_.ForgetThreads();
      initChanged_.ForgetWaiters();
    }
    stop_.Raise();
  }
  initChanged_.SignalAll();
  // A cycle of a host thread in RefreshStatus, or of the sampling thread,
  // ends soon after the stop: the walk waits on stop_ too.
  if (forkedAway) {
    cycleGate_.Abandon();
  } else {
    cycleGate_.CloseAndDrain();
  }
  std::unique_ptr<std::thread> thread;
  {
    fc::MutexLock lock(settingsMutex_);
    thread = std::move(sampleThread_);
  }
  if (thread && forkedAway) fc::ForgetThread(*thread);
  if (thread && thread->joinable()) thread->join();
  // Host calls still inside: a round blocked in a host call, an InitSetting
  // in the host's settings step.
  calls_.Drain();
}

bool feedercabinet::InitSetting(const Json::Value& setting) {
  const HostEntry entry(calls_, this, "InitSetting", RefusedInside::kChecks);
  if (!entry) return false;
  const InitScope scope(*this);
  fc::DeviceSettings current;
  {
    fc::RecursiveMutexLock record(recordMutex_);
    const uint32_t dataId = dataId_;
    std::memcpy(&data_, &dataId, sizeof(dataId));
    current.mode = b_mode_;
  }
  fc::SettingsRead read;
  {
    fc::MutexLock settings(settingsMutex_);
    const int mode = current.mode;
    current = settings_;
    current.mode = mode;
    // Settings that cannot work are refused before anything changes.
    read = fc::ReadSettings(setting, current);
    if (!read.error.empty()) {
      RefuseSettings(read.error);
      return false;
    }
    Install(read.settings);
    // One thread per device, however often the host re-sends settings.
    if (settings_.useThread != 0 && !sampleThread_ && !stop_.Raised()) {
      sampleThread_ = std::make_unique<std::thread>(&feedercabinet::sample_data, this, nullptr);
      samplePid_ = getpid();
    }
  }
  {
    fc::MutexLock tables(mutex_);
    signalValues_ = read.settings.signalValues;
    // Values of an earlier setting must not go on feeding the checks.
    if (!signalValues_) jsonData_ = Json::Value();
  }
  // No device lock here: the host's settings step may call back into the
  // device.
  ApplySettings(setting, read.modeGiven ? std::optional<int>(read.settings.mode) : std::nullopt);
  fc::MutexLock settings(settingsMutex_);
  peerName_ = address_;
  snmpSession_.peername = peerName_.data();
  return true;
}

void feedercabinet::Install(const fc::DeviceSettings& settings) {
  settings_ = settings;
  snmpSession_.community = reinterpret_cast<u_char*>(settings_.community.data());
  snmpSession_.community_len = settings_.community.size();
  snmpSession_.timeout = settings_.timeoutUs;
  snmpSession_.retries = settings_.retries;
}

int feedercabinet::process_data(int, unsigned char*, int) { return 0; }

int feedercabinet::RefreshStatus() {
  const HostEntry entry(calls_, this, "RefreshStatus", RefusedInside::kRound);
  if (!entry) return 0;
  // A thread left over from an earlier use_thread setting still owns the
  // cycles, even once use_thread is back at 0.
  {
    fc::MutexLock settings(settingsMutex_);
    if (settings_.useThread != 0 || sampleThread_) return 0;
  }
  if (!cycleGate_.TryEnter()) return 0;
  const CycleGuard leave(cycleGate_);
  if (!stop_.Raised()) do_sample();
  return 0;
}

void feedercabinet::RunCheckThreshold() {}

void feedercabinet::GenJsonData() {
  // Called by the round, which holds recordMutex_: data_ is whole.
  fc::MutexLock tables(mutex_);
  if (signalValues_) jsonData_ = fc::SignalValues(data_);
}

bool feedercabinet::WaitForSettings() {
  fc::MutexLock lock(settingsMutex_);
  while (initDepth_ != 0 && !stop_.Raised()) initChanged_.Wait(settingsMutex_);
  return !stop_.Raised();
}

void feedercabinet::sample_data(void*) {
  if (!WaitForSettings()) return;
  std::chrono::milliseconds offset{0};
  {
    fc::MutexLock lock(settingsMutex_);
    if (settings_.spreadStart) {
      const std::string address = address_;
      offset = fc::StartOffset(dataId_, address, kPause);
    }
  }
  // A destroy meanwhile ends the wait at once.
  if (offset.count() > 0 && stop_.WaitFor(offset)) return;
  while (cycleGate_.Enter()) {
    {
      const CycleGuard leave(cycleGate_);
      // The round's host calls may call back into the device on this thread.
      const CallFrame cycle(this, CallPart::kCall);
      // An error of the cycle (its round: a host call, the clock) has no
      // caller on this thread: left alone it would end the whole host
      // process. Report it and keep to the schedule.
      try {
        if (!stop_.Raised()) do_sample();
      } catch (const std::exception& error) {
        std::fprintf(stderr, "feedercabinet: cycle failed: %s\n", error.what());
      } catch (...) {
        std::fputs("feedercabinet: cycle failed\n", stderr);
      }
    }
    if (stop_.WaitFor(kPause)) return;
  }
}
