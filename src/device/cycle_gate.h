#pragma once

#include <condition_variable>
#include <mutex>

// Lets at most one acquisition cycle of a device run at a time, whoever asks
// (a host thread in RefreshStatus, the sampling thread), and lets the device
// wait for the running one before it goes. Not a lock that its holder can
// re-enter: a cycle's own thread asking again is told no, so a host call
// inside a round may call back into the device.
class CycleGate {
 public:
  // Enters when no cycle runs and the gate is open.
  bool TryEnter();
  // Waits until no cycle runs, then enters; false once the gate is closed.
  bool Enter();
  void Leave();
  // Lets no further cycle in, wakes the waiters of Enter, and returns once
  // the running cycle, if any, has left.
  void CloseAndDrain();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool busy_ = false;    // guarded by mutex_
  bool closed_ = false;  // guarded by mutex_
};

// Leaves the gate on the way out of a cycle.
class CycleGuard {
 public:
  explicit CycleGuard(CycleGate& gate) : gate_(gate) {}
  ~CycleGuard() { gate_.Leave(); }
  CycleGuard(const CycleGuard&) = delete;
  CycleGuard& operator=(const CycleGuard&) = delete;

 private:
  CycleGate& gate_;
};
