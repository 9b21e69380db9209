/*
 * Keeps a one-way flag under a mutex, with a condition variable that lets Raise end a WaitFor
 * early.
 */
#include "snmp/engine/exchange_stop.h"

#include <thread>

namespace fc {

ExchangeStop::~ExchangeStop() {
  while (telling_.load() != 0) std::this_thread::yield();
}

void ExchangeStop::Raise() {
  {
    MutexLock lock(mutex_);
    raised_ = true;
  }
  changed_.SignalAll();
}

void ExchangeStop::ForgetThreads() {
  changed_.ForgetWaiters();
  telling_.store(0);
}

bool ExchangeStop::Raised() const {
  MutexLock lock(mutex_);
  return raised_;
}

bool ExchangeStop::WaitFor(std::chrono::milliseconds period) {
  const auto deadline = std::chrono::steady_clock::now() + period;
  MutexLock lock(mutex_);
  while (!raised_) {
    // A wake-up before the deadline without a raise, such as a conversation's end, goes back to
    // waiting.
    if (!changed_.WaitUntil(mutex_, deadline) && std::chrono::steady_clock::now() >= deadline) {
      break;
    }
  }
  return raised_;
}

}  // namespace fc
