#pragma once

#include <chrono>

#include "base/mutex.h"
#include "base/owned_fd.h"
#include "base/thread_annotations.h"
#include "snmp/engine/exchange_stop.h"

// A one-way stop request: waiters, a walk on the exchange engine and
// pollers of fd() all wake when it is raised. Thread-safe.
class StopSignal {
 public:
  StopSignal() = default;
  StopSignal(const StopSignal&) = delete;
  StopSignal& operator=(const StopSignal&) = delete;

  void Raise() REQUIRES(!fdMutex_);
  bool Raised() const { return exchange_.Raised(); }
  // Sleeps up to `period`; true when the stop was raised.
  bool WaitFor(std::chrono::milliseconds period) { return exchange_.WaitFor(period); }
  // In a forked child, for a stop whose waiters were threads of the parent
  // (ExchangeStop::ForgetThreads).
  void ForgetThreads() { exchange_.ForgetThreads(); }
  // What the exchange engine's Run watches.
  fc::ExchangeStop& exchange() { return exchange_; }
  // Becomes readable once raised, for poll() next to a stream peer's socket:
  // an eventfd made at the first call, so that a device that walks over
  // datagrams holds none. -1 when none can be made; a poll then waits out
  // its time-out instead.
  int fd() REQUIRES(!fdMutex_);

 private:
  fc::ExchangeStop exchange_;
  fc::Mutex fdMutex_;
  fc::OwnedFd fd_ GUARDED_BY(fdMutex_);
};
