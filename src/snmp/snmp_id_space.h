#pragma once

#include <cstdint>
#include <functional>
#include <random>
#include <unordered_set>

#include "base/mutex.h"
#include "base/thread_annotations.h"

namespace fc {

class ForkHandlers;

// The ids that requests and SNMPv3 messages carry, one space for the whole
// process: each drawn at random from [1, 2^31), so that a sender that cannot
// see the traffic must guess it, and a reserved one equal to no other held
// at the time, so that two requests in flight on the engine's shared
// sockets never share an id. Thread-safe; its lock guards memory alone.
class IdSpace {
 public:
  using Source = std::function<std::uint64_t()>;

  // The process's space: a generator seeded from the system's random
  // source, seeded again in a child the process forks (fork_safety.h).
  static IdSpace& Process();

  // A space that draws its bits from `source`, for a test that scripts them.
  explicit IdSpace(Source source);
  IdSpace(const IdSpace&) = delete;
  IdSpace& operator=(const IdSpace&) = delete;

  // An id that no reservation holds, held until Release.
  long Reserve() EXCLUDES(mutex_);
  void Release(long id) EXCLUDES(mutex_);
  // An id that no reservation holds now, not held: for a request on a
  // session's socket of its own, whose answers no other request shares.
  long Draw() EXCLUDES(mutex_);
  std::size_t Reserved() const EXCLUDES(mutex_);

 private:
  friend class ForkHandlers;
  IdSpace();
  // In a forked child: the next draw seeds anew.
  static void Forked();
  long DrawLocked() REQUIRES(mutex_);
  void SeedLocked() REQUIRES(mutex_);

  mutable Mutex mutex_;
  Source source_ GUARDED_BY(mutex_);  // empty: the process's generator
  std::mt19937_64 generator_ GUARDED_BY(mutex_);
  std::uint64_t seededAt_ GUARDED_BY(mutex_) = 0;  // the fork count at the seeding; 0: never
  std::unordered_set<long> reserved_ GUARDED_BY(mutex_);
};

// An id reserved in a space for its owner's life. Move-only;
// an empty one holds none (0).
class ReservedId {
 public:
  ReservedId() = default;
  explicit ReservedId(IdSpace& space) : space_(&space), id_(space.Reserve()) {}
  ~ReservedId() { Reset(); }
  ReservedId(ReservedId&& other) noexcept : space_(other.space_), id_(other.id_) {
    other.space_ = nullptr;
    other.id_ = 0;
  }
  ReservedId& operator=(ReservedId&& other) noexcept {
    if (this != &other) {
      Reset();
      space_ = other.space_;
      id_ = other.id_;
      other.space_ = nullptr;
      other.id_ = 0;
    }
    return *this;
  }
  ReservedId(const ReservedId&) = delete;
  ReservedId& operator=(const ReservedId&) = delete;

  long get() const { return id_; }
  void Reset() {
    if (space_ != nullptr) space_->Release(id_);
    space_ = nullptr;
    id_ = 0;
  }

 private:
  IdSpace* space_ = nullptr;
  long id_ = 0;
};

}  // namespace fc
