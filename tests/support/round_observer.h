#pragma once

#include <functional>
#include <mutex>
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

}  // namespace round_test
