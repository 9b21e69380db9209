#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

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

  void Raise();
  bool Raised() const;
  // Sleeps up to `period`; true when the stop was raised.
  bool WaitFor(std::chrono::milliseconds period);

 private:
  friend class ExchangeEngine;

  mutable std::mutex mutex_;
  std::condition_variable changed_;  // a raise, or the end of a conversation
  bool raised_ = false;              // guarded by mutex_
  std::atomic<int> telling_{0};      // engines between the end's mark and its notify
};

}  // namespace fc
