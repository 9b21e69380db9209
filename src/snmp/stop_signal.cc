#include "snmp/stop_signal.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace {

void Signal(int fd) {
  const uint64_t one = 1;
  // An eventfd write of 1 cannot fail short of overflow; the flag is authoritative.
  [[maybe_unused]] const ssize_t written = write(fd, &one, sizeof(one));
}

}  // namespace

void StopSignal::Raise() {
  exchange_.Raise();
  // After the flag: a descriptor made from now on is signalled by fd().
  fc::MutexLock lock(fdMutex_);
  if (fd_.valid()) Signal(fd_.get());
}

int StopSignal::fd() {
  fc::MutexLock lock(fdMutex_);
  if (!fd_.valid()) {
    fd_ = fc::OwnedFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (fd_.valid() && exchange_.Raised()) Signal(fd_.get());
  }
  return fd_.get();
}
