#pragma once

#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace fchost {

class DeviceSlot;

// SIGINT and SIGTERM as a descriptor. Blocks both in the calling thread,
// which must be the only one so far: threads started later inherit the mask,
// so the signals reach only this descriptor.
class SignalWatch {
 public:
  SignalWatch();
  ~SignalWatch();
  SignalWatch(const SignalWatch&) = delete;
  SignalWatch& operator=(const SignalWatch&) = delete;

  // Waits up to `timeout` (none: forever) for a signal or for `otherFd` (if
  // not -1) to become readable. Returns the signal number, or 0.
  int Wait(std::optional<std::chrono::milliseconds> timeout, int otherFd = -1);

 private:
  int fd_ = -1;
};

// Poll mode: `cycles` RefreshStatus calls on a worker thread, `interval`
// apart, so that the main thread stays free to react to a signal. The calls
// go through `slot`, which another thread may destroy at any time; the
// cycles end there.
// `beforeCycle` (if set) runs on the worker just before each call, with the
// cycle's number from 0; false ends the run there.
class PollRunner {
 public:
  using BeforeCycle = std::function<bool(long cycle)>;
  using AfterCycle = std::function<void(long cycle)>;

  // `afterCycle` (if set) runs on the worker after each call that returned.
  PollRunner(DeviceSlot& slot, long cycles, std::chrono::milliseconds interval,
             BeforeCycle beforeCycle = nullptr, AfterCycle afterCycle = nullptr);
  // Joins the worker.
  ~PollRunner();
  PollRunner(const PollRunner&) = delete;
  PollRunner& operator=(const PollRunner&) = delete;

  // Readable once the worker has finished.
  int DoneFd() const { return doneFd_; }

  // No further cycle starts; a running one goes on until it ends or the
  // slot destroys the device.
  void Stop();

  void Join();
  // What RefreshStatus threw, if it did.
  std::exception_ptr Error() const;

 private:
  void Body(long cycles, std::chrono::milliseconds interval);

  DeviceSlot& slot_;
  BeforeCycle beforeCycle_;
  AfterCycle afterCycle_;
  int doneFd_ = -1;
  mutable std::mutex mutex_;
  std::condition_variable stopCv_;
  bool stop_ = false;             // guarded by mutex_
  std::exception_ptr error_;      // guarded by mutex_
  std::thread worker_;
};

}  // namespace fchost
