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
    kTooBig,   // the agent answered tooBig; a smaller size then answered
    kTimeout,  // a request larger than a size known to answer went unanswered
    kClean,    // clean cycles at a lowered size: growing back
  };
  Cause cause;
  long size;
};

// The line on standard error for `change` from `peer`, newline included.
std::string SizeChangeLine(const SizeChange& change, const std::string& peer);

// Whom a learned size holds for, as a key for BulkSize::Begin: the session
// template's peer, community or SNMPv3 user, version, timeout and retries.
// Another community may be shown another view, and the time allowed for an
// answer decides what a time-out says.
std::string AgentOf(const netsnmp_session& session);

// The max-repetitions of a device's walk in the bulk shape (non-repeaters
// 0), learned from how the agent answers:
// - tooBig halves the size, and the walk asks again from the same name at
//   once (down to 1); the size that then answers is kept.
// - A time-out halves the size for the next cycle when the size is above
//   the smallest size that answered (or none has yet): an agent that cannot
//   send an oversized answer sends nothing, which the client sees as a
//   time-out. A time-out at or below the smallest size that answered says
//   nothing of the size (the agent may be away) but leaves that size
//   unproven, so a second one halves: the answers may have grown.
// - After kCleanCycles clean cycles in a row at a lowered size, the size
//   doubles, up to the configured one; but never up to or past a size that
//   failed (tooBig, or a time-out that halved it) twice within kMemory.
// - Anything learned is dropped when the shape or the agent key changes.
// In the default shape (non-repeaters 1) the size is the configured one
// and nothing changes it: each answer is one variable whatever it says.
//
// Pure: times come in as values, the caller reports the changes. One
// owner, no locking.
class BulkSize {
 public:
  using Time = std::chrono::steady_clock::time_point;
  static constexpr int kCleanCycles = 3;
  static constexpr std::chrono::minutes kMemory{30};

  // Starts a cycle of `shape` towards `agent` (AgentOf); the size of its
  // first request.
  long Begin(const RequestShape& shape, const std::string& agent);
  // The size of the walk's next request.
  long Size() const { return trying_; }

  // The request of Size() was answered with error status `errstat`: true,
  // with Size() halved, when that is tooBig and a smaller size may fit (ask
  // again from the same name); false otherwise (the answer stands).
  bool RetrySmaller(long errstat, Time now);
  // The request of Size() was answered and the walk goes on. The change it
  // makes when it ends a run of tooBig answers.
  std::optional<SizeChange> Answered();
  // The request of Size() timed out, which fails the cycle. The size the
  // next cycle starts with, when it changes.
  std::optional<SizeChange> TimedOut(Time now);
  // The cycle's walk ended cleanly, or failed. The growth it brings.
  std::optional<SizeChange> EndClean(Time now);
  void EndFailed();

 private:
  struct Failure {
    long size;
    Time when;
  };
  bool Adapts() const { return shape_.nonRepeaters == 0; }
  void Fail(long size, Time now);
  // True when a size in (from, to] failed twice within kMemory before `now`.
  bool Barred(long from, long to, Time now) const;

  RequestShape shape_;
  std::string agent_;
  bool begun_ = false;
  long size_ = 0;       // where cycles start
  long trying_ = 0;     // the current request's
  long answered_ = 0;   // smallest size that answered; 0: none proven
  int clean_ = 0;       // clean cycles in a row at size_
  bool troubled_ = false;  // this cycle met tooBig or a time-out
  std::vector<Failure> failures_;  // within kMemory of the last one recorded
};

}  // namespace fc
