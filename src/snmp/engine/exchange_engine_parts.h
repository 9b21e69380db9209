#pragma once

// The exchange engine's own parts, shared by its two source files; nothing
// else includes this.

#include <cstddef>
#include <cstdint>
#include <exception>

#include "snmp/engine/exchange_engine.h"

namespace fc {

// One conversation between Run and its end; lives on Run's stack, which
// does not return before the loop has let go of it. Its fields say which
// lock guards them: the analysis cannot name its engine's from here.
struct ExchangeEngine::Slot {
  enum class State {
    kQueued,    // in queued_, to be sent
    kInFlight,  // in inFlight_ and timers_
    kBusy,      // its callback is running on the loop thread
    kEnding,    // over: in ending_, or its caller being told
    kGone,      // in none of them
  };

  Conversation* conversation = nullptr;
  ExchangeStop* stop = nullptr;
  ExchangeRequest request;   // guarded by mutex_
  std::size_t family = 0;    // guarded by mutex_
  State state = State::kGone;  // guarded by mutex_
  bool cancelled = false;      // guarded by mutex_
  std::multimap<Clock::time_point, Slot*>::iterator timer;  // guarded by mutex_, kInFlight
  Clock::time_point deadline;  // guarded by mutex_: of the request in flight
  int refused = 0;             // guarded by mutex_: answers refused to the request in flight
  int offers = 0;              // guarded by mutex_: answers matched in this turn
  // Written by the loop thread while kBusy: an answer was taken (or a
  // callback threw), and what follows it.
  bool settled = false;
  int refusedNow = 0;  // answers its callback refused in this turn
  NextRequest next;
  std::exception_ptr thrown;  // written by its callback, read after `done`
  bool done = false;          // guarded by stop->mutex_
  ConversationEnd end;        // guarded by mutex_, then fixed once kEnding
};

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
