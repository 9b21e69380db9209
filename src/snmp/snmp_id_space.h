#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <unordered_set>

#include "base/mutex.h"
#include "base/thread_annotations.h"

namespace fc {

class ForkHandlers;

// The ids that requests and SNMPv3 messages carry, one space for the whole
// process: each drawn at random from [1, 2^31), so that a sender that cannot
// see the traffic must guess it, and a reserved one equal to no other held
// at the time, so that two requests in flight on the engine's shared
// sockets never share an id. Thread-safe, with no lock of the whole space:
// the process's bits come from a keyed mix of a count drawn with one atomic
// add, and the reserved ids are kept in stripes by id, each under a lock of
// its own that guards memory alone, so that a reservation takes one
// stripe's lock, which another thread holds at that moment rarely.
class IdSpace {
 public:
  using Source = std::function<std::uint64_t()>;

  // The process's space: its key drawn from the system's random source, and
  // again in a child the process forks (fork_safety.h).
  static IdSpace& Process();

  // A space that draws its bits from `source`, for a test that scripts them.
  explicit IdSpace(Source source);
  IdSpace(const IdSpace&) = delete;
  IdSpace& operator=(const IdSpace&) = delete;

  // An id that no reservation holds, held until Release.
  long Reserve() REQUIRES(!sourceMutex_);
  void Release(long id);
  // An id that no reservation holds now, not held: for a request on a
  // session's socket of its own, whose answers no other request shares.
  long Draw() REQUIRES(!sourceMutex_);
  std::size_t Reserved() const;

 private:
  friend class ForkHandlers;
  // Enough that two reservations at once rarely meet; few enough that a
  // fork holds them all with the client's other locks (ThreadSanitizer
  // follows at most 64 held at once).
  static constexpr std::size_t kStripes = 16;
  struct alignas(64) Stripe {
    mutable Mutex mutex;
    std::unordered_set<long> reserved GUARDED_BY(mutex);
  };

  IdSpace();
  // In a forked child: a new key, so that it does not repeat its parent.
  static void Forked();
  // Every stripe's lock, in order, across a fork.
  void LockAll();
  void UnlockAll();
  std::uint64_t Bits() REQUIRES(!sourceMutex_);
  // An id that no reservation holds, reserved when `reserve`.
  long Take(bool reserve) REQUIRES(!sourceMutex_);
  Stripe& StripeOf(long id) { return stripes_[static_cast<std::size_t>(id) % kStripes]; }

  const bool scripted_;  // draws from source_, else from the process's keyed count
  Mutex sourceMutex_;
  Source source_ GUARDED_BY(sourceMutex_);
  std::array<Stripe, kStripes> stripes_;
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
