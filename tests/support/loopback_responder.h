#pragma once

#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "snmp/engine/exchange_conversation.h"
#include "base/owned_fd.h"

namespace fc_test {

// One datagram the responder sends back.
struct Outgoing {
  std::string bytes;
  bool fromOtherPort = false;  // from a second socket of its own
};

// What to send back for the `index`-th datagram received (from 0), in
// order. Runs on the responder's thread only.
using Answering =
    std::function<std::vector<Outgoing>(const std::string& datagram, std::size_t index)>;

// Each datagram sent back unchanged: an answer with the request's id.
std::vector<Outgoing> EchoEach(const std::string& datagram, std::size_t index);

// A UDP responder on a free loopback port (127.0.0.1, or ::1 for AF_INET6)
// that answers as told, on a thread of its own from construction to
// destruction, in batches as they come. Throws std::system_error when its
// sockets cannot be had.
class LoopbackResponder {
 public:
  explicit LoopbackResponder(Answering answering = EchoEach, int family = AF_INET);
  ~LoopbackResponder();
  LoopbackResponder(const LoopbackResponder&) = delete;
  LoopbackResponder& operator=(const LoopbackResponder&) = delete;

  fc::UdpPeer Peer() const { return peer_; }
  // Datagrams received so far.
  std::size_t Received() const;
  bool WaitForReceived(std::size_t count, std::chrono::milliseconds timeout) const;

 private:
  void Serve();

  Answering answering_;
  fc::UdpPeer peer_;  // before the socket that fills it in
  fc::OwnedFd socket_;
  fc::OwnedFd other_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::size_t received_ = 0;  // guarded by mutex_
  bool stop_ = false;         // guarded by mutex_
  std::thread thread_;
};

}  // namespace fc_test
