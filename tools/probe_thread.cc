/*
 * Runs a PortProbe on a thread of its own until it has an outcome or Stop ends it. The thread
 * polls the probe's descriptor together with an eventfd that Stop writes to.
 */
#include "probe_thread.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <utility>

namespace fchost {

ProbeThread::ProbeThread(const Resolved& peer, bool stream, const std::string& hello,
                         std::function<void()> refused)
    : stopFd_(::eventfd(0, EFD_CLOEXEC)) {
  thread_ = std::thread([this, peer, stream, hello, refused = std::move(refused)] {
    PortProbe probe(reinterpret_cast<const sockaddr*>(&peer.address), peer.length, stream, hello);
    outcome_ = probe.Check();
    while (outcome_ == PortProbe::Outcome::kPending && probe.fd() >= 0) {
      pollfd fds[2] = {
          {probe.fd(), static_cast<short>(POLLIN | (probe.WantsWrite() ? POLLOUT : 0)), 0},
          {stopFd_, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) continue;
      // Looked at before the probe: when both are ready, the stop wins and the outcome stays
      // kPending.
      if (fds[1].revents != 0) break;
      if (fds[0].revents != 0) outcome_ = probe.Check();
    }
    // Runs on the probe's thread, so the callback must not call Stop, which joins that thread.
    if (outcome_ == PortProbe::Outcome::kRefused) refused();
  });
}

ProbeThread::~ProbeThread() {
  Stop();
  ::close(stopFd_);
}

PortProbe::Outcome ProbeThread::Stop() {
  if (thread_.joinable()) {
    const uint64_t one = 1;
    // The thread never reads the counter, so a stop written before it reaches poll still wakes it.
    [[maybe_unused]] const ssize_t wrote = ::write(stopFd_, &one, sizeof(one));
    thread_.join();
  }
  return outcome_;
}

}  // namespace fchost
