/*
 * Turns SIGINT and SIGTERM into a descriptor that can be polled, and runs timed RefreshStatus
 * cycles on a worker thread. The worker's last act is to write to an eventfd, so a caller can pass
 * DoneFd to SignalWatch::Wait and sleep until a signal arrives or the run ends. The SignalWatch
 * has to exist before the PollRunner, because a thread takes over its creator's signal mask at the
 * start. stop_ and error_ pass between the threads under mutex_, which Body releases around the
 * callbacks and the device call.
 */
#include "host_side/cycle_runner.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>

#include "host/smd_socket_device.h"
#include "host_side/device_slot.h"

namespace fchost {
namespace {

sigset_t StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace

SignalWatch::SignalWatch() {
  const sigset_t set = StopSignals();
  // Blocking comes first: an unblocked signal would take its default action and end the process
  // instead of queuing for the descriptor.
  if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) {
    throw std::runtime_error("cannot block SIGINT and SIGTERM");
  }
  fd_ = ::signalfd(-1, &set, SFD_CLOEXEC);
  if (fd_ < 0) throw std::runtime_error(std::string("signalfd: ") + std::strerror(errno));
}

// The signals stay blocked: one that arrives while fchost winds up must not
// cut the clean-up short.
SignalWatch::~SignalWatch() { ::close(fd_); }

int SignalWatch::Wait(std::optional<std::chrono::milliseconds> timeout, int otherFd) {
  using Clock = std::chrono::steady_clock;
  // Fixed once, so that retries after EINTR do not lengthen the wait.
  const auto deadline = timeout ? Clock::now() + *timeout : Clock::time_point::max();
  for (;;) {
    int wait = -1;
    if (timeout) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return 0;
      // The cap keeps the value within an int; the loop makes up the rest. 2,500,000 ms takes
      // polls of about 1,000,000, 1,000,000 and 500,000.
      wait = static_cast<int>(std::min<long long>(left, 1000 * 1000));
    }
    pollfd fds[2] = {{fd_, POLLIN, 0}, {otherFd, POLLIN, 0}};
    const int ready = ::poll(fds, otherFd >= 0 ? 2 : 1, wait);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) throw std::runtime_error(std::string("poll: ") + std::strerror(errno));
    // Checked before otherFd, so a signal wins when both are ready.
    if (fds[0].revents & POLLIN) {
      signalfd_siginfo info{};
      if (::read(fd_, &info, sizeof(info)) == static_cast<ssize_t>(sizeof(info))) {
        return static_cast<int>(info.ssi_signo);
      }
    }
    if (otherFd >= 0 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) return 0;
  }
}

PollRunner::PollRunner(DeviceSlot& slot, long cycles, std::chrono::milliseconds interval,
                       BeforeCycle beforeCycle, AfterCycle afterCycle)
    : slot_(slot), beforeCycle_(std::move(beforeCycle)), afterCycle_(std::move(afterCycle)) {
  doneFd_ = ::eventfd(0, EFD_CLOEXEC);
  if (doneFd_ < 0) throw std::runtime_error(std::string("eventfd: ") + std::strerror(errno));
  worker_ = std::thread(&PollRunner::Body, this, cycles, interval);
}

PollRunner::~PollRunner() {
  // Stop spares Join the remaining cycles, and the descriptor may be closed only after the
  // worker's final write.
  Stop();
  Join();
  ::close(doneFd_);
}

void PollRunner::Stop() {
  std::lock_guard<std::mutex> lock(mutex_);
  stop_ = true;
  stopCv_.notify_all();
}

void PollRunner::Join() {
  if (worker_.joinable()) worker_.join();
}

std::exception_ptr PollRunner::Error() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return error_;
}

void PollRunner::Body(long cycles, std::chrono::milliseconds interval) {
  std::unique_lock<std::mutex> lock(mutex_);
  for (long cycle = 0; cycle < cycles && !stop_; ++cycle) {
    // No wait precedes cycle 0, so three cycles have two pauses, each counted from the end of the
    // previous cycle. The wait releases mutex_, which lets Stop in.
    if (cycle > 0 && stopCv_.wait_for(lock, interval, [this] { return stop_; })) break;
    if (beforeCycle_) {
      lock.unlock();
      const bool go = beforeCycle_(cycle);
      lock.lock();
      if (!go || stop_) break;
    }
    // A device call can be long; holding the mutex through it would block Stop and Error.
    lock.unlock();
    std::exception_ptr error;
    bool called = false;
    try {
      called = slot_.Call([](SMDSocketDevice& device) { device.RefreshStatus(); });
    } catch (...) {
      error = std::current_exception();
    }
    if (called && !error && afterCycle_) afterCycle_(cycle);
    lock.lock();
    // False without an exception means the slot is being destroyed: a normal end, with error_ left
    // null.
    if (!called && !error) break;
    if (error) {
      error_ = error;
      break;
    }
  }
  lock.unlock();
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = ::write(doneFd_, &one, sizeof(one));
}

}  // namespace fchost
