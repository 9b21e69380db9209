/*
 * Runs the test's check, records the call and only then fails it if its name was armed, so a
 * refused call is still on record.
 */
#include "support/round_observer.h"

#include <stdexcept>

namespace round_test {

void RoundObserver::ThrowOnNext(const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  throwOn_ = name;
}

void RoundObserver::OnHostCall(const HostCall& call) {
  if (onCall) onCall(call);
  RecordingObserver::OnHostCall(call);
  bool fail = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!throwOn_.empty() && throwOn_ == call.name) {
      // Disarmed before the throw, so one ThrowOnNext() fails one call.
      throwOn_.clear();
      fail = true;
    }
  }
  if (fail) throw std::runtime_error("host refused " + call.name);
}

}  // namespace round_test
