/*
 * Sets a flag under a mutex and wakes the threads that sleep on it.
 */
#include "snmp/exchange_stop.h"

#include <thread>

namespace fc {

ExchangeStop::~ExchangeStop() {
  while (telling_.load() != 0) std::this_thread::yield();
}

void ExchangeStop::Raise() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    raised_ = true;
  }
  changed_.notify_all();
}

bool ExchangeStop::Raised() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return raised_;
}

bool ExchangeStop::WaitFor(std::chrono::milliseconds period) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The predicate returns at once after an earlier raise, and sleeps on through a notify for a
  // conversation's end.
  return changed_.wait_for(lock, period, [this] { return raised_; });
}

}  // namespace fc
