#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sim/loopback_udp.h"
#include "support/hostile_ber.h"

namespace fc_test {

// What the responder sends back for one request.
struct Reply {
  bool silent = false;
  std::optional<std::string> raw;  // these bytes instead of a response
  uint8_t pduType = 0xA2;          // Response
  long requestIdShift = 0;         // answer a request id that was not asked
  long errorStatus = 0;
  long errorIndex = 0;
  std::vector<ber::Var> vars;
  std::optional<std::string> community;  // answered in this one instead of the request's
  std::size_t padding = 0;  // bytes of a text after the last variable, to make the answer large
  std::size_t copies = 1;   // the answer sent this many times
};

// A flood: `copies` answers of about `bytes` each (64 KB at most) in
// `community` (or the request's), each `first` and a text that fills it
// up, for each request.
Reply Flood(std::size_t copies, std::size_t bytes, const std::optional<std::string>& community,
            const ber::Var& first);

// Decides the reply to the `index`-th request (from 0). Runs on the
// responder's thread.
using Behaviour = std::function<Reply(const ber::Request& request, std::size_t index)>;

// An SNMPv2c "agent" on a free 127.0.0.1 UDP port that answers as its
// behaviour says, rules or no rules. Records every request it could parse.
// Serves on a thread of its own from construction to destruction.
class HostileAgent {
 public:
  explicit HostileAgent(Behaviour behaviour);
  ~HostileAgent();
  HostileAgent(const HostileAgent&) = delete;
  HostileAgent& operator=(const HostileAgent&) = delete;

  std::string Address() const;
  std::vector<ber::Request> Requests() const;
  // Datagrams sent so far.
  std::size_t Sent() const { return sent_.load(); }
  bool WaitForRequests(std::size_t count, std::chrono::milliseconds timeout) const;

 private:
  void Serve();

  Behaviour behaviour_;
  sim::LoopbackUdpSocket socket_;
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> sent_{0};
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<ber::Request> requests_;  // guarded by mutex_
  std::thread thread_;
};

// What an agent answers from `table` (sorted by name): the first variable
// whose name follows the requested one, endOfMibView past the end.
Reply NextInTable(const std::vector<ber::Var>& table, const ber::Request& request);

}  // namespace fc_test
