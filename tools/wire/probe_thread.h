#pragma once

#include <functional>
#include <string>
#include <thread>

#include "peer_address.h"
#include "wire/port_probe.h"

namespace fchost {

// Runs the probe on a thread of its own for as long as the cycle runs, and
// `refused` when the system answers that nothing listens.
class ProbeThread {
 public:
  // `refused` runs on the probe's thread.
  ProbeThread(const Resolved& peer, bool stream, const std::string& hello,
              std::function<void()> refused);
  ~ProbeThread();
  ProbeThread(const ProbeThread&) = delete;
  ProbeThread& operator=(const ProbeThread&) = delete;

  // Joins the probe; its outcome.
  PortProbe::Outcome Stop();

 private:
  int stopFd_;
  PortProbe::Outcome outcome_ = PortProbe::Outcome::kPending;  // the probe thread's until joined
  std::thread thread_;
};

}  // namespace fchost
