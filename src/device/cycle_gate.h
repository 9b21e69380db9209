#pragma once

#include "base/mutex.h"
#include "base/thread_annotations.h"

// Lets at most one acquisition cycle of a device run at a time, whoever asks
// (a host thread in RefreshStatus, the sampling thread), and lets the device
// wait for the running one before it goes. A capability: the walk members
// are GUARDED_BY the gate. Not a lock that its holder can re-enter: a
// cycle's own thread asking again is told no.
class CAPABILITY("cycle gate") CycleGate {
 public:
  // Enters when no cycle runs and the gate is open.
  bool TryEnter() TRY_ACQUIRE(true);
  // Waits until no cycle runs, then enters; false once the gate is closed.
  bool Enter() TRY_ACQUIRE(true);
  void Leave() RELEASE();
  // Lets no further cycle in, wakes the waiters of Enter, and returns once
  // the running cycle, if any, has left.
  void CloseAndDrain();
  // In a forked child, for a gate whose cycle and waiters were threads of
  // the parent: lets no further cycle in and waits for none (the cycle
  // never leaves). Never while a thread of the child uses the gate.
  void Abandon();

 private:
  fc::Mutex mutex_;
  fc::CondVar changed_;
  bool busy_ GUARDED_BY(mutex_) = false;
  bool closed_ GUARDED_BY(mutex_) = false;
};

// Leaves the gate on the way out of a cycle; made once the gate is entered.
class SCOPED_CAPABILITY CycleGuard {
 public:
  explicit CycleGuard(CycleGate& gate) REQUIRES(gate) : gate_(gate) {}
  ~CycleGuard() RELEASE() { gate_.Leave(); }
  CycleGuard(const CycleGuard&) = delete;
  CycleGuard& operator=(const CycleGuard&) = delete;

 private:
  CycleGate& gate_;
};
