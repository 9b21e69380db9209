#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "snmp/request_shape.h"
#include "snmp/snmp_library.h"

namespace fc {

// A change of the max-repetitions that later requests use, and what caused it.
struct SizeChange {
  enum class Cause {
    kTooBig,     // the agent answered tooBig; a smaller size then answered
    kTimeout,    // a request timed out while the agent answered smaller ones only
    kClean,      // clean cycles at a size lowered by tooBig: growing back
    kRecovered,  // a clean cycle at a size lowered by time-outs: back up
  };
  Cause cause;
  long size;
};

// The line on standard error for `change` from `peer`, newline included.
std::string SizeChangeLine(const SizeChange& change, const std::string& peer);

// Whom a learned size holds for, as a key for BulkSize::Begin and
// AgentAnswers: the session template's peer, community or SNMPv3 user,
// version, timeout and retries. Another community may be shown another
// view, and the time allowed for an answer decides what a time-out says.
std::string AgentOf(const netsnmp_session& session);

// The max-repetitions of a device's walk in the bulk shape (non-repeaters
// 0), learned from how the agent answers:
// - tooBig halves the size, and the walk asks again from the same name at
//   once (down to 1); the size that then answers is kept.
// - A time-out fails nothing but its cycle, and is judged when the cycle
//   ends, from the sizes the agent answered (this device and the others
//   that poll it, AgentAnswers) from the start of the timed-out request's
//   wait to then: it blames the size only when the agent answered smaller
//   requests and none as large. Then the size comes down to half, or to the
//   largest smaller size that answered if that is more: an agent that
//   cannot send an answer that large sends nothing. A time-out that an
//   outage or an overload explains (nothing answered, or requests as large
//   answered too) changes nothing and bars nothing.
// - The first try of a cycle that times out with tries left is retried as
//   a probe of one repetition from the same name (Probe): the cheapest
//   request there is, which tells the size from an outage when no other
//   device polls the agent. The walk goes on from its answer at the size.
// - After one clean cycle at a size lowered by time-outs, the size goes
//   back up to where tooBig left it (kRecoveryCycles); after kCleanCycles
//   clean cycles in a row at a size lowered by tooBig, it doubles, up to
//   the configured one. Neither goes up to or past a size that failed
//   (tooBig, or a blamed time-out) twice within kMemory.
// - Anything learned is dropped when the shape or the agent key changes.
// In the default shape (non-repeaters 1) the size is the configured one
// and nothing changes it: each answer is one variable whatever it says.
//
// Pure: times and what the agent answered come in as values, the caller
// reports the changes. One owner, no locking.
class BulkSize {
 public:
  using Time = std::chrono::steady_clock::time_point;
  static constexpr int kCleanCycles = 3;
  static constexpr int kRecoveryCycles = 1;
  static constexpr std::chrono::minutes kMemory{30};

  // Starts a cycle of `shape` towards `agent` (AgentOf); the size of its
  // first request.
  long Begin(const RequestShape& shape, const std::string& agent);
  // The size of the walk's next request.
  long Size() const { return trying_; }
  // True in the bulk shape, the one whose size is learned.
  bool Adapts() const { return shape_.nonRepeaters == 0; }
  // The agent key of the cycle.
  const std::string& Agent() const { return agent_; }
  // True while the request in flight is a probe: its wait is the wait of
  // the request it stands in for.
  bool Probing() const { return probedFrom_ != 0; }
  // When the wait of the cycle's first timed-out request began, while the
  // cycle has one to judge: the caller asks AgentAnswers what was answered
  // since, for EndClean or EndFailed.
  std::optional<Time> SuspectSince() const;

  // The request of Size() was answered with error status `errstat`: true,
  // with Size() halved, when that is tooBig and a smaller size may fit (ask
  // again from the same name); false otherwise (the answer stands).
  bool RetrySmaller(long errstat, Time now);
  // A try of the request of Size(), whose wait began at `waitSince` (the
  // caller's clock), timed out and another may follow: true, with Size() 1,
  // when that try is to be the cycle's probe; false to send the same
  // request again.
  bool Probe(Time waitSince);
  // The request of Size() was answered and the walk goes on. The change it
  // makes when it ends a run of tooBig answers.
  std::optional<SizeChange> Answered();
  // The last try of the request of Size(), whose wait began at
  // `waitSince`, timed out, which fails the cycle.
  void TimedOut(Time waitSince);
  // The cycle's walk ended cleanly, or failed; `meanwhile` holds the sizes
  // the agent answered since SuspectSince() (empty when there is none). The
  // change the judged time-out, or the clean cycle, brings.
  std::optional<SizeChange> EndClean(Time now, const std::vector<long>& meanwhile);
  std::optional<SizeChange> EndFailed(Time now, const std::vector<long>& meanwhile);

 private:
  struct Failure {
    long size;
    Time when;
  };
  struct Suspect {
    long asked;
    Time since;
  };
  // The cycle's time-out judged: the lowered size, or nullopt when what
  // the agent answered meanwhile does not blame the size.
  std::optional<SizeChange> Judge(Time now, const std::vector<long>& meanwhile);
  void Fail(long size, Time now);
  // True when a size in (from, to] failed twice within kMemory before `now`.
  bool Barred(long from, long to, Time now) const;

  RequestShape shape_;
  std::string agent_;
  bool begun_ = false;
  long size_ = 0;        // where cycles start
  long ceiling_ = 0;     // where tooBig left it: time-outs lower size_ alone
  long trying_ = 0;      // the current request's
  long probedFrom_ = 0;  // the size whose try the probe in flight follows
  bool onProbe_ = false;  // the last answer was a probe's
  std::optional<Suspect> suspect_;  // this cycle's first time-out
  int clean_ = 0;        // clean cycles in a row at size_
  bool troubled_ = false;  // this cycle met tooBig or a time-out
  std::vector<Failure> failures_;  // within kMemory of the last one recorded
};

}  // namespace fc
