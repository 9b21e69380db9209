#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim/loopback_udp.h"

namespace fc_test {

// A loopback UDP relay in front of an agent: what arrives at Address() goes
// on to the agent, and the agent's answers come back as the mode says, to
// the socket that sent the request (each sender has a port of its own
// toward the agent). Relays on a thread of its own from construction to
// destruction.
class UdpRelay {
 public:
  enum class Mode {
    kPass,            // unchanged, from the address the request went to
    kOtherPort,       // unchanged, but sent from another port
    kOtherCommunity,  // `from` replaced by `to` (same length) in each answer
  };
  UdpRelay(uint16_t agentPort, Mode mode, std::string from = "", std::string to = "");
  ~UdpRelay();
  UdpRelay(const UdpRelay&) = delete;
  UdpRelay& operator=(const UdpRelay&) = delete;

  // "udp:127.0.0.1:PORT".
  std::string Address() const;
  // Answers of the agent handed back so far.
  std::size_t Answers() const { return answers_; }

  // From now on answers longer than `bytes` are dropped, as by an agent
  // that cannot send them; SIZE_MAX lets every answer through again.
  void DropAnswersAbove(std::size_t bytes) { dropAbove_ = bytes; }
  // Answers dropped so far.
  std::size_t Dropped() const { return dropped_; }
  // The requests of walks `first` to `first + count - 1` (from 0; a walk
  // starts with a GetBulk that names the cabinet's subtree itself) are not
  // passed on, as by an agent silent for those cycles; other requests (an
  // SNMPv2c get) still are. Counts a retry of a walk's first request as
  // another walk: use it with retries 0.
  void DropWalks(std::size_t first, std::size_t count) {
    dropFirstWalk_ = first;
    dropWalks_ = count;
  }
  // Walks begun so far.
  std::size_t Walks() const { return walks_; }
  // Every request passed on so far, as it arrived.
  std::vector<std::string> Requests() const;

  // From now on the agent is as good as gone once `count` SNMPv3
  // requests with privacy have been passed on: every request after them is
  // dropped, discovery too.
  void StopAfterEncrypted(std::size_t count) { stopAfterEncrypted_ = count; }

 private:
  void Serve();

  uint16_t agentPort_;
  Mode mode_;
  std::string from_;
  std::string to_;
  sim::LoopbackUdpSocket front_;
  sim::LoopbackUdpSocket other_;
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> answers_{0};
  std::atomic<std::size_t> dropAbove_{std::numeric_limits<std::size_t>::max()};
  std::atomic<std::size_t> dropped_{0};
  std::atomic<std::size_t> dropFirstWalk_{0};
  std::atomic<std::size_t> dropWalks_{0};
  std::atomic<std::size_t> walks_{0};
  bool Drops(const std::string& request);
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;  // guarded by mutex_
  std::atomic<std::size_t> stopAfterEncrypted_{std::numeric_limits<std::size_t>::max()};
  std::thread thread_;
};

}  // namespace fc_test
