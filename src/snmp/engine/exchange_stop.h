#pragma once

#include <atomic>
#include <chrono>

#include "base/mutex.h"
#include "base/thread_annotations.h"

namespace fc {

class ExchangeEngine;

// A one-way stop for the caller of ExchangeEngine::Run, raised from any
// thread (a device's destructor): it ends the Run in progress at once, and
// every later Run returns at once. No descriptor of its own. Thread-safe.
class ExchangeStop {
 public:
  ExchangeStop() = default;
  // Waits for an engine still telling of a conversation's end.
  ~ExchangeStop();
  ExchangeStop(const ExchangeStop&) = delete;
  ExchangeStop& operator=(const ExchangeStop&) = delete;

  void Raise() REQUIRES(!mutex_);
  bool Raised() const REQUIRES(!mutex_);
  // Sleeps up to `period`; true when the stop was raised.
  bool WaitFor(std::chrono::milliseconds period) REQUIRES(!mutex_);
  // In a forked child, for a stop whose waiters (and the engine telling
  // them) were threads of the parent: forgets them, so that raising and
  // ending it wait for none. Never while a thread of the child uses it.
  void ForgetThreads() REQUIRES(!mutex_);

 private:
  friend class ExchangeEngine;

  mutable Mutex mutex_;
  CondVar changed_;  // a raise, or the end of a conversation; waits name mutex_
  bool raised_ GUARDED_BY(mutex_) = false;
  std::atomic<int> telling_{0};  // engines between the end's mark and its notify
};

}  // namespace fc
