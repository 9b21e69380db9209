#pragma once

#include <chrono>

#include "base/mutex.h"
#include "base/thread_annotations.h"

// A one-way stop request: waiters on the condition and pollers of fd() both
// wake when it is raised. Thread-safe.
class StopSignal {
 public:
  StopSignal();
  ~StopSignal();
  StopSignal(const StopSignal&) = delete;
  StopSignal& operator=(const StopSignal&) = delete;

  void Raise();
  bool Raised() const;
  // Sleeps up to `period`; true when the stop was raised.
  bool WaitFor(std::chrono::milliseconds period);
  // Becomes readable once raised (an eventfd), for poll() next to sockets.
  int fd() const { return fd_; }

 private:
  mutable fc::Mutex mutex_;
  fc::CondVar raised_cv_;
  bool raised_ GUARDED_BY(mutex_) = false;
  int fd_ = -1;
};
