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
    std::lock_guard<std::mutex> lock(mutex_);
    if (raised_) return;
    raised_ = true;
  }
  const uint64_t one = 1;
  // An eventfd write of 1 cannot fail short of overflow; the flag is authoritative.
  [[maybe_unused]] const ssize_t written = write(fd_, &one, sizeof(one));
  raised_cv_.notify_all();
}

bool StopSignal::Raised() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return raised_;
}

bool StopSignal::WaitFor(std::chrono::milliseconds period) {
  std::unique_lock<std::mutex> lock(mutex_);
  return raised_cv_.wait_for(lock, period, [this] { return raised_; });
}
