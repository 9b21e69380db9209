#pragma once

#include <sys/socket.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "snmp/exchange_conversation.h"
#include "snmp/exchange_stop.h"
#include "snmp/owned_fd.h"

namespace fc {

// How a conversation ended.
struct ConversationEnd {
  enum class Reason {
    kOver,     // the conversation said so
    kStopped,  // the caller's stop was raised first
    kFailed,   // the transport failed: `error` is the errno
  };
  Reason reason = Reason::kOver;
  int error = 0;
};

// Moves the datagrams of every conversation in the process and runs their
// timers, on one event-loop thread: one UDP socket per address family, each
// bound to an ephemeral port when first needed, one epoll descriptor, one
// timerfd for the earliest deadline and one eventfd to wake the loop,
// however many conversations there are. It knows
// nothing of SNMP beyond reading an answer's id (snmp_message_id.h).
//
// An answer goes to the conversation whose request in flight went to the
// answer's source address and port and carries the answer's id; anything
// else (another port, another id, an answer that comes after its request
// timed out or was answered, a truncated datagram) is dropped silently.
//
// Threads: any number of callers run conversations at once, each blocked
// in Run until its conversation ends (one wake-up per conversation); the
// loop thread sends the requests ready in one turn with one sendmmsg per
// socket, takes answers with recvmmsg, and calls the conversations. A
// first request is sent by its caller when the loop sleeps, so that
// starting a conversation wakes nobody. The
// loop's state (the conversations, their timers, the send queue) is guarded
// by mutex_, which no conversation callback holds.
class ExchangeEngine {
 public:
  // The process's engine. Its descriptors and thread are made by the first
  // Run that needs them, and end with the process (or the unloading of the
  // library); no Run may be in progress then.
  static ExchangeEngine& Instance();

  // The process's engines: a small fixed number, so that the loop's work
  // (each answer read and the next request built) spreads over that many
  // cores. All conversations of one `caller` go to the same engine.
  static constexpr std::size_t kEngines = 2;
  static ExchangeEngine& At(std::size_t index);
  static ExchangeEngine& For(const void* caller);

  // An engine of its own, for a test that counts its descriptors or makes
  // it fail to start; the plug-in uses Instance() only.
  ExchangeEngine();
  ~ExchangeEngine();
  ExchangeEngine(const ExchangeEngine&) = delete;
  ExchangeEngine& operator=(const ExchangeEngine&) = delete;

  // Runs `conversation` to its end on the caller's thread, which sleeps
  // meanwhile. Returns kStopped at once, without calling the conversation,
  // when `stop` is already raised, and as soon as it is raised during the
  // run; no callback of the conversation runs after Run returns. Returns
  // kFailed with the errno when a request cannot be sent (no socket to be
  // had, such as EMFILE; a failed send; a peer of another family than
  // IPv4 or IPv6 gives EAFNOSUPPORT). Rethrows what a callback threw.
  // Never called from a conversation's callback, nor with the library lock
  // held: the callbacks of others may need it.
  ConversationEnd Run(Conversation& conversation, ExchangeStop& stop);

  // Makes the loop's thread, epoll and wake-up descriptors now, as the
  // first Run would (sockets still come with the first request of their
  // family): 0, or the errno. For a host, or a test, that counts threads.
  int Start();

 private:
  using Clock = std::chrono::steady_clock;
  struct Slot;
  struct Received;
  static constexpr std::size_t kFamilies = 2;  // IPv4, IPv6

  int StartLocked();
  int QueueLocked(Slot& slot, ExchangeRequest request);
  int SocketLocked(std::size_t family);
  void WakeLocked();
  void FlushLocked();
  void FlushSocketLocked(std::size_t family, std::vector<Slot*>& queued);
  void WaitingLocked(Slot& slot, Clock::time_point deadline);
  void UnlistLocked(Slot& slot);
  void FinishLocked(Slot& slot, ConversationEnd end);
  static void TellEnded(std::vector<Slot*>& ended);
  void CancelLocked(std::unique_lock<std::mutex>& lock, Slot& slot);
  void ArmLocked(Clock::time_point deadline);
  void Loop();
  void Receive(std::unique_lock<std::mutex>& lock, std::size_t family, int fd);
  // The slot whose request in flight an answer of `id` from `source` on
  // the `family` socket is for, taken off the lists; or one of `matched`.
  Slot* MatchLocked(std::size_t family, long id, const sockaddr* source,
                    const std::vector<Received>& matched);
  void Expire(std::unique_lock<std::mutex>& lock);
  void Call(std::unique_lock<std::mutex>& lock, std::vector<Received>& items, bool answered);

  std::mutex mutex_;
  std::condition_variable idle_;  // a callback returned; a cancel waits for it
  bool started_ = false;          // guarded by mutex_
  bool quit_ = false;             // guarded by mutex_
  bool polling_ = false;          // guarded by mutex_: the loop is in or near epoll_wait
  bool wakePending_ = false;      // guarded by mutex_
  OwnedFd epoll_;                 // made under mutex_, then fixed
  OwnedFd wake_;                  // made under mutex_, then fixed
  OwnedFd timer_;                 // made under mutex_, then fixed: the earliest deadline
  Clock::time_point armedAt_ = Clock::time_point::max();  // guarded by mutex_
  std::array<OwnedFd, kFamilies> sockets_;       // guarded by mutex_
  std::array<bool, kFamilies> sendBlocked_{};    // guarded by mutex_: waiting for EPOLLOUT
  std::array<std::vector<Slot*>, kFamilies> queued_;      // guarded by mutex_
  std::unordered_multimap<long, Slot*> inFlight_;         // guarded by mutex_, by id
  std::multimap<Clock::time_point, Slot*> timers_;        // guarded by mutex_
  std::vector<Slot*> ending_;  // guarded by mutex_: over, their callers not told yet
  std::vector<unsigned char> buffers_;  // the loop thread's receive space
  std::thread thread_;
};

}  // namespace fc
