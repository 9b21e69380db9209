/*
 * Drives one PortProbe on a background thread, which sleeps in poll on both the probe's socket and
 * an eventfd. Each check publishes its result through atomics, so other threads can read it while
 * the probe runs. Stop writes to the eventfd to wake the thread, joins it, and only then reads the
 * final outcome.
 */
#include "wire/probe_thread.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <utility>

namespace fchost {
namespace {

constexpr int kSends = 4;

}  // namespace

ProbeThread::ProbeThread(const Resolved& peer, bool stream, const std::string& hello,
                         std::function<void()> failed)
    : stopFd_(::eventfd(0, EFD_CLOEXEC)) {
  thread_ = std::thread([this, peer, stream, hello, failed = std::move(failed)] {
    PortProbe probe(reinterpret_cast<const sockaddr*>(&peer.address), peer.length, stream, hello);
    connecting_ = stream && probe.fd() >= 0;
    const auto check = [this, &probe] {
      const PortProbe::Outcome outcome = probe.Check();
      // Stored before outcome_, so a thread that sees kUnreachable also finds its errno.
      error_ = probe.error();
      if (outcome != PortProbe::Outcome::kPending) connecting_ = false;
      outcome_ = outcome;
    };
    check();
    // Resent a few times, further and further apart, in case the system's
    // limit on port-unreachable answers swallowed one.
    int wait = 100;
    for (int sent = 1; outcome_ == PortProbe::Outcome::kPending && probe.fd() >= 0;) {
      pollfd fds[2] = {
          {probe.fd(), static_cast<short>(POLLIN | (probe.WantsWrite() ? POLLOUT : 0)), 0},
          {stopFd_, POLLIN, 0}};
      // The probe's constructor made the first send, so resends follow waits of 100, 300 and 900
      // ms; after the fourth, poll waits without limit for an answer or Stop.
      const int ready = ::poll(fds, 2, sent < kSends ? wait : -1);
      if (ready < 0) continue;
      if (ready == 0) {
        probe.Resend();
        ++sent;
        wait *= 3;
        check();
        continue;
      }
      if (fds[1].revents != 0) break;
      if (fds[0].revents != 0) check();
    }
    if (outcome_ == PortProbe::Outcome::kRefused || outcome_ == PortProbe::Outcome::kUnreachable) {
      // Runs on this thread, so `failed` must not call Stop: the thread would join itself.
      failed();
    }
  });
}

ProbeThread::~ProbeThread() {
  Stop();
  ::close(stopFd_);
}

PortProbe::Outcome ProbeThread::Stop() {
  if (thread_.joinable()) {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t wrote = ::write(stopFd_, &one, sizeof(one));
    thread_.join();
  }
  // Only a stream connect sets connecting_, so an unanswered datagram probe stays kPending.
  if (outcome_ == PortProbe::Outcome::kPending && connecting_) {
    return PortProbe::Outcome::kNoHandshake;
  }
  return outcome_;
}

}  // namespace fchost
