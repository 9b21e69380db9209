#pragma once

#include <sys/socket.h>

#include <array>
#include <atomic>
#include <bitset>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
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
  };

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

  void CountSend();
  void SendFailed(int error);
  void Take(const AnswerSummary& answer);

 private:
  mutable std::mutex mutex_;
  Seen seen_;                     // guarded by mutex_
  Seen sinceTake_;                // guarded by mutex_
  uint64_t cycleBase_ = 0;        // guarded by mutex_; requests at the last TakeCycle
  std::array<uint32_t, fc::kFieldCount> cycleLengths_{};  // guarded by mutex_; since then
  std::optional<std::chrono::steady_clock::time_point> cycleStart_;  // guarded by mutex_
  std::function<void()> onSend_;  // guarded by mutex_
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
