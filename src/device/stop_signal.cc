/*
 * Keeps a stop flag that is never lowered, and announces it through both a condition variable and
 * an eventfd.
 */
#include "device/stop_signal.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <system_error>

StopSignal::StopSignal() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
}

StopSignal::~StopSignal() { close(fd_); }

void StopSignal::Raise() {
  {
    fc::MutexLock lock(mutex_);
    // A repeated Raise ends here, so the eventfd is written at most once.
    if (raised_) return;
    raised_ = true;
  }
  const uint64_t one = 1;
  // An eventfd write of 1 cannot fail short of overflow; the flag is authoritative.
  [[maybe_unused]] const ssize_t written = write(fd_, &one, sizeof(one));
  raised_cv_.SignalAll();
}

bool StopSignal::Raised() const {
  fc::MutexLock lock(mutex_);
  return raised_;
}

bool StopSignal::WaitFor(std::chrono::milliseconds period) {
  const auto deadline = std::chrono::steady_clock::now() + period;
  fc::MutexLock lock(mutex_);
  // Loops because a wakeup may be spurious; the deadline, fixed beforehand, keeps such wakeups
  // from lengthening the sleep.
  while (!raised_ && raised_cv_.WaitUntil(mutex_, deadline)) {
  }
  return raised_;
}
