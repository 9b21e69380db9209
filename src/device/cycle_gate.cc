#include "device/cycle_gate.h"

// The gate's own TRY_ACQUIRE and RELEASE are what the analysis trusts; the
// bodies hold only the gate's inner mutex.

bool CycleGate::TryEnter() NO_THREAD_SAFETY_ANALYSIS {
  fc::MutexLock lock(mutex_);
  if (busy_ || closed_) return false;
  busy_ = true;
  return true;
}

bool CycleGate::Enter() NO_THREAD_SAFETY_ANALYSIS {
  fc::MutexLock lock(mutex_);
  while (busy_ && !closed_) changed_.Wait(mutex_);
  if (closed_) return false;
  busy_ = true;
  return true;
}

void CycleGate::Leave() NO_THREAD_SAFETY_ANALYSIS {
  // Notified under the lock: once a drainer sees the gate free, the device
  // may go at once, and nothing of the gate may be touched after that.
  fc::MutexLock lock(mutex_);
  busy_ = false;
  changed_.SignalAll();
}

void CycleGate::CloseAndDrain() {
  fc::MutexLock lock(mutex_);
  closed_ = true;
  changed_.SignalAll();
  while (busy_) changed_.Wait(mutex_);
}

void CycleGate::Abandon() {
  fc::MutexLock lock(mutex_);
  closed_ = true;
  changed_.ForgetWaiters();
}
