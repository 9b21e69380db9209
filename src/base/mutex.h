#pragma once

#include <pthread.h>
#include <time.h>

#include <cerrno>
#include <chrono>
#include <mutex>

#include "base/thread_annotations.h"

namespace fc {

// A pthread mutex as a capability, so that members can say GUARDED_BY(mutex_).
//
// Process-shared, as CondVar is, though no other process sees it: the
// kernel keeps the sleepers of private futexes in a small table of the
// process's own (a few slots a core), which every wake then walks; with
// thousands of device threads asleep there, each wake of any thread walks
// a long bucket. Shared futexes go to the kernel's large global table. The
// uncontended lock and unlock are the same atomic operation either way.
class CAPABILITY("mutex") Mutex {
 public:
  Mutex() {
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
    pthread_mutex_init(&mutex_, &attributes);
    pthread_mutexattr_destroy(&attributes);
  }
  ~Mutex() { pthread_mutex_destroy(&mutex_); }
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void Lock() ACQUIRE() { pthread_mutex_lock(&mutex_); }
  void Unlock() RELEASE() { pthread_mutex_unlock(&mutex_); }
  bool TryLock() TRY_ACQUIRE(true) { return pthread_mutex_trylock(&mutex_) == 0; }
  // For the analysis only: states what the caller's contract already says.
  void AssertHeld() const ASSERT_CAPABILITY(this) {}

 private:
  friend class CondVar;
  pthread_mutex_t mutex_;
};

// std::recursive_mutex as a capability. The analysis knows no re-entry: a
// function that takes it while its caller holds it is flagged when both are
// in view; re-entry through a host call (a virtual call) is not seen.
class CAPABILITY("mutex") RecursiveMutex {
 public:
  RecursiveMutex() = default;
  RecursiveMutex(const RecursiveMutex&) = delete;
  RecursiveMutex& operator=(const RecursiveMutex&) = delete;

  void Lock() ACQUIRE() { mutex_.lock(); }
  void Unlock() RELEASE() { mutex_.unlock(); }
  bool TryLock() TRY_ACQUIRE(true) { return mutex_.try_lock(); }
  void AssertHeld() const ASSERT_CAPABILITY(this) {}

 private:
  std::recursive_mutex mutex_;
};

// Holds a Mutex for its scope.
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_.Lock(); }
  ~MutexLock() RELEASE() { mutex_.Unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex& mutex_;
};

// Holds a RecursiveMutex for its scope.
class SCOPED_CAPABILITY RecursiveMutexLock {
 public:
  explicit RecursiveMutexLock(RecursiveMutex& mutex) ACQUIRE(mutex) : mutex_(mutex) {
    mutex_.Lock();
  }
  ~RecursiveMutexLock() RELEASE() { mutex_.Unlock(); }
  RecursiveMutexLock(const RecursiveMutexLock&) = delete;
  RecursiveMutexLock& operator=(const RecursiveMutexLock&) = delete;

 private:
  RecursiveMutex& mutex_;
};

// A condition variable for waits under a Mutex. A wait gives the mutex up
// while it sleeps and holds it again when it returns; it may wake without a
// notify, so callers test their condition in a loop:
//   MutexLock lock(mutex_);
//   while (!ready_) changed_.Wait(mutex_);
// Every wait on one CondVar names the same mutex.
class CondVar {
 public:
  // Process-shared for the reason Mutex gives; timed on the steady clock.
  CondVar() { Init(); }
  ~CondVar() { pthread_cond_destroy(&cv_); }
  CondVar(const CondVar&) = delete;
  CondVar& operator=(const CondVar&) = delete;

  void Wait(Mutex& mutex) REQUIRES(mutex) { pthread_cond_wait(&cv_, &mutex.mutex_); }
  // False once `deadline` has passed.
  bool WaitUntil(Mutex& mutex, std::chrono::steady_clock::time_point deadline) REQUIRES(mutex) {
    const auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(
        deadline.time_since_epoch());
    const long long ns = since.count() < 0 ? 0 : since.count();
    timespec when{};
    when.tv_sec = static_cast<time_t>(ns / 1000000000);
    when.tv_nsec = static_cast<long>(ns % 1000000000);
    return pthread_cond_timedwait(&cv_, &mutex.mutex_, &when) != ETIMEDOUT;
  }
  void Signal() { pthread_cond_signal(&cv_); }
  void SignalAll() { pthread_cond_broadcast(&cv_); }
  // In a forked child, for a condition variable that threads of the parent
  // were waiting on: they are not in the child, yet their count would hold
  // up its signals and its destruction for ever. Made anew over the old
  // (which holds nothing to free); never while a thread of the child waits.
  void ForgetWaiters() { Init(); }

 private:
  void Init() {
    pthread_condattr_t attributes;
    pthread_condattr_init(&attributes);
    pthread_condattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
    pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
    pthread_cond_init(&cv_, &attributes);
    pthread_condattr_destroy(&attributes);
  }

  pthread_cond_t cv_;
};

}  // namespace fc
