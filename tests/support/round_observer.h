#pragma once

#include <functional>
#include <mutex>
#include <sstream>
#include <streambuf>
#include <string>

#include "host/recording_observer.h"

namespace round_test {

// Records like RecordingObserver; can also run a check inside each host call
// and make one chosen call fail, as a failing host would.
class RoundObserver : public RecordingObserver {
 public:
  // Runs inside every host call, on the caller's thread, before recording.
  std::function<void(const HostCall&)> onCall;

  // The next call named `name` is recorded, then throws std::runtime_error.
  void ThrowOnNext(const std::string& name);

  void OnHostCall(const HostCall& call) override;

 private:
  std::mutex mutex_;
  std::string throwOn_;  // guarded by mutex_
};

// Redirects std::cout while it lives. Single-threaded use only.
class CoutTap {
 public:
  CoutTap();
  ~CoutTap();
  CoutTap(const CoutTap&) = delete;
  CoutTap& operator=(const CoutTap&) = delete;

  // Text written since the last Take().
  std::string Take();

 private:
  std::ostringstream captured_;
  std::streambuf* saved_;
  std::size_t taken_ = 0;
};

}  // namespace round_test
