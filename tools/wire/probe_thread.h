#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "peer_address.h"
#include "wire/port_probe.h"

namespace fchost {

// Runs the probe on a thread of its own for as long as the cycle runs, and
// `failed` when the system answers that nothing listens or that the address
// cannot be reached: waiting on then is time lost.
class ProbeThread {
 public:
  // `failed` runs on the probe's thread.
  ProbeThread(const Resolved& peer, bool stream, const std::string& hello,
              std::function<void()> failed);
  ~ProbeThread();
  ProbeThread(const ProbeThread&) = delete;
  ProbeThread& operator=(const ProbeThread&) = delete;

  // Joins the probe; its outcome, kNoHandshake for a stream connect that
  // is still waiting for its answer.
  PortProbe::Outcome Stop();
  // The outcome so far, from any thread.
  PortProbe::Outcome Current() const { return outcome_.load(); }
  // The probe's errno for kUnreachable.
  int Error() const { return error_.load(); }

 private:
  int stopFd_;
  std::atomic<PortProbe::Outcome> outcome_{PortProbe::Outcome::kPending};
  std::atomic<int> error_{0};
  std::atomic<bool> connecting_{false};  // a stream connect without an answer
  std::thread thread_;
};

}  // namespace fchost
