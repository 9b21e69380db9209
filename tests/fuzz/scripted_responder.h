#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim/loopback_udp.h"
#include "support/hostile_ber.h"

namespace fc_fuzz {

// One scripted answer: the PDU body after the request id, and whether the
// library takes the message made of it.
struct ScriptedAnswer {
  std::string body;
  bool accepted = false;
};

// An SNMPv2c responder on a loopback UDP port, serving on a thread of its
// own. Each request is answered with the script's next answers, shaped
// into responses carrying its request id: those the library drops (the
// first few of them), then the first one it takes, so that no request waits
// for a time-out. With the script used up, a request gets the exhausted
// answer. Records every request.
class ScriptedResponder {
 public:
  ScriptedResponder();
  ~ScriptedResponder();
  ScriptedResponder(const ScriptedResponder&) = delete;
  ScriptedResponder& operator=(const ScriptedResponder&) = delete;

  std::string Address() const;
  // Replaces the script and forgets the requests seen so far.
  void Load(std::vector<ScriptedAnswer> script);
  std::vector<fc_test::ber::Request> Requests() const;

 private:
  void Serve();
  void Answer(const fc_test::ber::Request& request, const void* peer, unsigned peerLength);

  sim::LoopbackUdpSocket socket_;
  int wake_ = -1;  // eventfd: stop serving
  mutable std::mutex mutex_;
  std::vector<ScriptedAnswer> script_;             // guarded by mutex_
  std::size_t next_ = 0;                           // guarded by mutex_
  std::vector<fc_test::ber::Request> requests_;    // guarded by mutex_
  std::thread thread_;
};

}  // namespace fc_fuzz
