#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <string>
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
// the map alone: under it only the map is read or changed, never a line
// written, a library called or a wait made. Bounded: kSizes sizes an
// agent (the oldest answer gives way) and kAgents agents (the one that
// answered longest ago gives way). Thread-safe.
class AgentAnswers {
 public:
  using Time = std::chrono::steady_clock::time_point;
  static constexpr std::size_t kSizes = 8;
  static constexpr std::size_t kAgents = 4096;

  static AgentAnswers& Instance();

  AgentAnswers() = default;
  AgentAnswers(const AgentAnswers&) = delete;
  AgentAnswers& operator=(const AgentAnswers&) = delete;

  // `agent` answered a request of `size` at `at`.
  void Note(const std::string& agent, long size, Time at) EXCLUDES(mutex_);
  // The sizes of the requests that `agent` answered at or after `since`.
  std::vector<long> Since(const std::string& agent, Time since) const EXCLUDES(mutex_);

 private:
  friend class ForkHandlers;  // holds the lock across a fork (fork_safety.h)
  struct Answered {
    long size;
    Time at;
  };
  // The agents by their latest answer, the one that gives way first: found
  // without a walk over all of them, which a process of more agents than
  // the record keeps would make on nearly every answer.
  using ByLatest = std::multimap<Time, const std::string*>;
  struct Agent {
    std::vector<Answered> sizes;  // at most kSizes, one per size
    Time latest{};
    ByLatest::iterator order;  // its place in byLatest_
  };
  void MakeRoomLocked() REQUIRES(mutex_);

  mutable Mutex mutex_;
  std::unordered_map<std::string, Agent> agents_ GUARDED_BY(mutex_);
  ByLatest byLatest_ GUARDED_BY(mutex_);  // keys point into agents_
};

}  // namespace fc
