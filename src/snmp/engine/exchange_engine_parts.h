#pragma once

// The exchange engine's own parts, shared by its two source files; nothing
// else includes this.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <map>

#include "snmp/engine/exchange_engine.h"

namespace fc {

// What the engine's lists know of a slot (ExchangeEngine::Listed, under
// mutex_).
struct ExchangeEngine::Listing {
  enum class State {
    kQueued,    // in queued_, to be sent
    kInFlight,  // in inFlight_ and timers_
    kBusy,      // its callback is running on the loop thread
    kEnding,    // over: in ending_, or its caller being told
    kGone,      // in none of them
  };

  ExchangeRequest request;
  std::size_t family = 0;
  State state = State::kGone;
  bool cancelled = false;
  std::multimap<Clock::time_point, Slot*>::iterator timer;  // while kInFlight
  Clock::time_point deadline;  // of the request in flight
  int refused = 0;             // answers refused to the request in flight
  int offers = 0;              // answers matched in this turn
};

// One conversation between Run and its end; lives on Run's stack, which
// does not return before the loop has let go of it.
struct ExchangeEngine::Slot {
  using State = Listing::State;

  // Fixed before the slot is listed.
  Conversation* conversation = nullptr;
  ExchangeStop* stop = nullptr;
  // The loop thread's while kBusy, the lock given up: an answer was taken
  // (or a callback threw), and what follows it.
  bool settled = false;
  int refusedNow = 0;  // answers its callback refused in this turn
  NextRequest next;
  std::exception_ptr thrown;  // written by its callback, read after `done`
  bool done = false;          // guarded by stop->mutex_
  // Written under mutex_ before `done`, read by Run after it.
  ConversationEnd end;

 private:
  friend class ExchangeEngine;
  Listing listing_;  // only through ExchangeEngine::Listed
};

inline ExchangeEngine::Listing& ExchangeEngine::Listed(Slot& slot) { return slot.listing_; }

// A slot taken off the lists for its callback, with the answer when it has one.
struct ExchangeEngine::Received {
  Slot* slot = nullptr;
  const unsigned char* bytes = nullptr;
  std::size_t length = 0;
};

namespace engine_detail {

constexpr std::size_t kReceiveBatch = 16;
// Batches read from one socket in a turn of the loop, before timers and
// sends have their turn.
constexpr int kReceiveBatches = 4;
constexpr std::size_t kDatagramSpace = 65536;  // the largest UDP payload fits

// Event data: the wake-up descriptor, the timer, or the family (from 1)
// and the socket, so that the loop reads its sockets without the lock.
constexpr std::uint64_t kWakeTag = 0;
constexpr std::uint64_t kTimerTag = 1;
inline std::uint64_t SocketTag(std::size_t family, int fd) {
  return (static_cast<std::uint64_t>(family + 1) << 32) | static_cast<std::uint32_t>(fd);
}

}  // namespace engine_detail
}  // namespace fc
