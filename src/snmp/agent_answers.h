#pragma once

#include <chrono>
#include <cstddef>
#include <list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/mutex.h"
#include "base/thread_annotations.h"

namespace fc {

class ForkHandlers;

// When each agent last answered a request of each max-repetitions, for the
// devices of the process that poll it: whether a request that timed out
// says something of its size depends on what the agent answered others
// meanwhile (bulk_size.h). Keyed by AgentOf.
//
// Owned by the process (Instance(), gone with the library). Its lock guards
// the record alone: under it only the record is read or changed, never a
// line written, a library called or a wait made, and no answer costs more
// than a look-up and a move near the end of a list. Bounded: kSizes sizes
// an agent (the oldest answer gives way) and kAgents agents (the one that
// answered longest ago gives way). kAgents is above the agents of a large
// host (10,000 cabinets, each an agent of its own): a record smaller than
// the agents that answer would make every answer a newcomer that pushes out
// another, and would hold no agent long enough for its time-outs to be
// judged. Thread-safe.
class AgentAnswers {
 public:
  using Time = std::chrono::steady_clock::time_point;
  static constexpr std::size_t kSizes = 8;
  static constexpr std::size_t kAgents = 16384;

  static AgentAnswers& Instance();

  AgentAnswers() = default;
  AgentAnswers(const AgentAnswers&) = delete;
  AgentAnswers& operator=(const AgentAnswers&) = delete;

  // `agent` answered a request of `size` at `at`.
  void Note(const std::string& agent, long size, Time at) REQUIRES(!mutex_);
  // The sizes of the requests that `agent` answered at or after `since`.
  std::vector<long> Since(const std::string& agent, Time since) const REQUIRES(!mutex_);

 private:
  friend class ForkHandlers;  // holds the lock across a fork (fork_safety.h)
  struct Answered {
    long size;
    Time at;
  };
  struct Agent {
    std::string key;
    std::vector<Answered> sizes;  // at most kSizes, one per size
    Time latest{};
  };
  using Order = std::list<Agent>;
  // The entry of `agent`, made (in the place of the one that answered
  // longest ago, when the record is full) if there is none.
  Order::iterator EntryLocked(const std::string& agent, Time at) REQUIRES(mutex_);
  // Where an entry whose latest answer came at `at` belongs in agents_.
  Order::iterator PlaceOfLocked(Time at) REQUIRES(mutex_);
  // Moves `entry`, whose latest answer is newer, to its place in agents_.
  void PlaceLocked(Order::iterator entry) REQUIRES(mutex_);

  mutable Mutex mutex_;
  // By the time of their latest answer, the oldest first.
  Order agents_ GUARDED_BY(mutex_);
  // Keyed by the entries' own keys in agents_.
  std::unordered_map<std::string_view, Order::iterator> byKey_ GUARDED_BY(mutex_);
};

}  // namespace fc
