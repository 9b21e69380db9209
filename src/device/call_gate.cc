#include "device/call_gate.h"

bool CallGate::Enter(bool nested) {
  fc::MutexLock lock(mutex_);
  if (closed_ && !nested) return false;
  ++inside_;
  return true;
}

void CallGate::Leave() {
  // Notified under the lock: once a drainer sees no call inside, the device
  // may go at once, and nothing of the gate may be touched after that.
  fc::MutexLock lock(mutex_);
  --inside_;
  if (inside_ == 0) changed_.SignalAll();
}

void CallGate::Close() {
  fc::MutexLock lock(mutex_);
  closed_ = true;
}

bool CallGate::Closed() const {
  fc::MutexLock lock(mutex_);
  return closed_;
}

void CallGate::Drain() {
  fc::MutexLock lock(mutex_);
  while (inside_ != 0) changed_.Wait(mutex_);
}
