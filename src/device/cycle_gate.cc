#include "device/cycle_gate.h"

bool CycleGate::TryEnter() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (busy_ || closed_) return false;
  busy_ = true;
  return true;
}

bool CycleGate::Enter() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return !busy_ || closed_; });
  if (closed_) return false;
  busy_ = true;
  return true;
}

void CycleGate::Leave() {
  // Notified under the lock: once a drainer sees the gate free, the device
  // may go at once, and nothing of the gate may be touched after that.
  std::lock_guard<std::mutex> lock(mutex_);
  busy_ = false;
  changed_.notify_all();
}

void CycleGate::CloseAndDrain() {
  std::unique_lock<std::mutex> lock(mutex_);
  closed_ = true;
  changed_.notify_all();
  changed_.wait(lock, [this] { return !busy_; });
}
