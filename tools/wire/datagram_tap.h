#pragma once

#include <sys/socket.h>

#include <array>
#include <atomic>
#include <bitset>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "output/answer_summary.h"
#include "output/record_format.h"
#include "record/field_map.h"

namespace fchost {

// What fchost saw pass between the process and one SNMP endpoint (an
// address and port): the requests sent there and what its answers said.
// Thread-safe: the sends and receives of any thread land here.
class EndpointWatch {
 public:
  struct Seen {
    uint64_t requests = 0;  // datagrams (or stream messages) sent to the endpoint
    uint64_t answers = 0;   // SNMP messages received from it, engine discovery left out
    long errorStatus = 0;   // the last non-zero error status of an answer
    std::string report;     // a report other than engine discovery, unless an answer followed
    bool clockReported = false;  // a first report of the agent's clock, since the last answer
    std::bitset<fc::kFieldCount> fields;  // mapped fields that answers carried
    bool encrypted = false;  // an answer whose contents fchost cannot read
    int sendError = 0;       // ENETUNREACH or EHOSTUNREACH of a send that failed
    // The longest value an answer carried for each mapped field, in bytes.
    std::array<uint32_t, fc::kFieldCount> valueLengths{};
    // Mapped fields served with a value the device does not store, and the
    // type tag of the last such value of each.
    std::bitset<fc::kFieldCount> refused;
    std::array<uint8_t, fc::kFieldCount> refusedTypes{};
    uint64_t unanswered = 0;  // requests sent since the endpoint last sent a message
    // The last request sent carried an id and no answer with it came (a
    // late answer to an earlier one does not count).
    bool lastUnanswered = false;
    uint64_t notSnmpBytes = 0;  // bytes received from it that held no SNMP message
    // Milliseconds from a request's first send to the first answer that
    // carries its id, one for each request answered (at most
    // kMaxRoundTrips).
    std::vector<double> roundTrips;
    std::optional<double> spanMs;  // from the first request to the last message
    std::optional<std::chrono::steady_clock::time_point> firstSend;
  };
  static constexpr std::size_t kMaxRoundTrips = 100000;

  // The requests and time of a cycle: from the first send after the last
  // TakeCycle to now. No send since: 0 requests, no time.
  struct Cycle {
    uint64_t requests = 0;
    std::optional<double> milliseconds;
    // The longest value the cycle's answers carried for each mapped field.
    std::array<uint32_t, fc::kFieldCount> valueLengths{};
  };

  // Called on every send to the endpoint, on the sending thread.
  void OnSend(std::function<void()> onSend);
  Seen Snapshot() const;
  // What was seen since the last TakeSeen (all of it, the first time).
  Seen TakeSeen();
  Cycle TakeCycle();

  // `id`: the message id of what was sent (MessageId), if it has one.
  void CountSend(std::optional<long long> id = std::nullopt);
  void SendFailed(int error);
  // `bytes`: the length of what was received.
  void Take(const AnswerSummary& answer, std::size_t bytes = 0);
  // What a stream socket read from the endpoint: messages are taken as they
  // complete, however the reads cut them; bytes that cannot start one (or
  // announce one larger than any answer) are no SNMP.
  void TakeStream(const unsigned char* bytes, std::size_t length);

 private:
  mutable std::mutex mutex_;
  Seen seen_;                     // guarded by mutex_
  Seen sinceTake_;                // guarded by mutex_
  uint64_t cycleBase_ = 0;        // guarded by mutex_; requests at the last TakeCycle
  std::array<uint32_t, fc::kFieldCount> cycleLengths_{};  // guarded by mutex_; since then
  std::optional<std::chrono::steady_clock::time_point> cycleStart_;  // guarded by mutex_
  std::function<void()> onSend_;  // guarded by mutex_
  // When each request still unanswered was first sent, by its id; the
  // oldest go once there are more than kMaxPending.
  std::map<long long, std::chrono::steady_clock::time_point> sentAt_;  // guarded by mutex_
  static constexpr std::size_t kMaxPending = 256;
  std::optional<long long> lastSentId_;  // guarded by mutex_
  std::string streamPart_;  // guarded by mutex_; a stream message not yet complete

  void TakeLocked(const AnswerSummary& answer, std::size_t bytes);
};

// The endpoints under watch. The process's send and receive calls (defined
// in this executable, so they stand in front of the C library's for the
// plug-in and its SNMP library) report each datagram here and then do what
// the C library does. Endpoints nobody watches cost one atomic load.
class DatagramTap {
 public:
  static DatagramTap& Instance();

  // Starts watching `address` with a watch of the caller's own: two
  // holders of one endpoint (a cabinet over UDP and over TCP at one port)
  // both see its traffic, and what one takes is not taken from the other.
  std::shared_ptr<EndpointWatch> Watch(const sockaddr* address, socklen_t length);
  // Ends that watch; the endpoint is left alone once its last one ends.
  void Unwatch(const std::shared_ptr<EndpointWatch>& watch);

  // The watches of the endpoint, none when it has none.
  std::vector<std::shared_ptr<EndpointWatch>> Find(const sockaddr* address, socklen_t length);
  bool Empty() const { return watched_.load(std::memory_order_acquire) == 0; }

 private:
  DatagramTap() = default;
  struct Table;
  Table& table();
  std::atomic<std::size_t> watched_{0};
};

// A key for an IPv4 or IPv6 address and port; empty for anything else.
std::string EndpointKey(const sockaddr* address, socklen_t length);

// A record head's figures: the requests, time and longest value of each
// field of the cycle that `watch` saw last (taken, as TakeCycle does); none
// without a watch.
RecordFigures CycleFigures(EndpointWatch* watch);

}  // namespace fchost
