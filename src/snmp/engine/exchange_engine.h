#pragma once

#include <sys/socket.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <thread>
#include <unordered_map>
#include <vector>

#include "base/mutex.h"
#include "base/owned_fd.h"
#include "base/thread_annotations.h"
#include "snmp/engine/exchange_conversation.h"
#include "snmp/engine/exchange_stop.h"
#include "snmp/engine/snmp_message_id.h"

namespace fc {

class ForkHandlers;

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

// Moves the datagrams of every conversation given to it and runs their
// timers, on one event-loop thread: one UDP socket per address family
// (the IPv6 one dual-stack), each bound to an ephemeral port when first
// needed, one epoll descriptor, one timerfd for the earliest deadline and
// one eventfd to wake the loop, however many conversations there are. It
// knows nothing of SNMP beyond reading an answer's head: its id and, in
// SNMPv1/v2c, its community (snmp_message_id.h).
//
// An answer goes to the conversation whose request in flight went to the
// answer's source address and port (an IPv4 source and its IPv4-mapped
// form are one) and carries the answer's id, and, where the request names
// one, its community; anything else (another port, another id or
// community, an answer that comes after its request timed out or was
// answered, a truncated datagram) is dropped silently, before any
// conversation sees it.
//
// What one peer's answers cost is bounded: once a request's conversation
// has refused kRefusedPerRequest of its answers (each read with the
// library, under the library's lock), its further answers are dropped
// unread until the request ends, which it then does at its deadline as if
// its peer were silent (a retry is a new request). The loop reads at most
// kReceiveBatches batches from a socket in a turn, so that timers and
// sends come between batches of a flood.
//
// Threads: any number of callers run conversations at once, each blocked
// in Run until its conversation ends (one wake-up per conversation); the
// loop thread sends the requests ready in one turn with one sendmmsg per
// socket, takes answers with recvmmsg, and calls the conversations. A
// first request is sent by its caller when the loop sleeps, so that
// starting a conversation wakes nobody. With kBatchFrom requests or more
// in flight, the loop batches: a turn begins no sooner than kBatchWindow
// after the one before, so that one recvmmsg reads the answers that came
// meanwhile and one sendmmsg sends what they and the callers asked for; a
// caller then leaves its first request to that turn (and arms the timer
// for it, should no answer wake the loop). A round trip waits at most
// kBatchWindow longer for it, and not at all with fewer in flight. The
// loop's state (the
// conversations, their timers, the send queue) is guarded by mutex_, which
// no conversation callback holds.
class ExchangeEngine {
 public:
  // An engine's counts since it was made, for tests and benchmarks.
  struct Counts {
    std::uint64_t received = 0;  // datagrams read from its sockets
    std::uint64_t offered = 0;   // answers handed to a conversation to read
    std::uint64_t refused = 0;   // of those, ones the conversation did not take
    std::uint64_t unheard = 0;   // matched a request that refuses no more, dropped unread
    std::uint64_t otherCommunity = 0;  // matched but for the community, dropped unread
  };

  // Answers a conversation may refuse for one request before the rest of
  // that request's answers are dropped unread.
  static constexpr int kRefusedPerRequest = 3;

  // The first of the process's engines (At(0)).
  static ExchangeEngine& Instance();

  // The process's engines: a small fixed number, each with its own loop
  // thread and sockets. What they spread over cores is the loop's own
  // work: the system calls that send and receive, the reading of answers'
  // heads, matching and timers, and the conversations' work outside the
  // library (a device's decoding of a walk's variables, and the building
  // and reading of SNMPv2c's messages, done without it). A conversation's
  // building and reading of SNMPv3 messages runs under the one library
  // lock, whichever engine calls it. All conversations of one `caller` go to the
  // same engine; the SNMP client takes each device's with For. Their
  // descriptors and threads are made by the first Run that needs them and
  // end with the process (the plug-in is not unloaded: fork_safety.h); no
  // Run may be in progress then.
  //
  // In a child the process forks, each of them starts afresh at its next
  // use: the fork handlers (fork_safety.h) hold every engine's lock across
  // the fork, and in the child close its inherited descriptors (the
  // parent's stay open and its own), drop its conversations, whose callers
  // are threads of the parent, and forget its loop thread, which the child
  // does not have; the next Run makes a new thread and new descriptors.
  // An engine made with the constructor below is no part of that.
  static constexpr std::size_t kEngines = 2;
  static ExchangeEngine& At(std::size_t index);
  static ExchangeEngine& For(const void* caller);

  // An engine of its own, for a test that counts its descriptors or makes
  // it fail to start.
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
  ConversationEnd Run(Conversation& conversation, ExchangeStop& stop) REQUIRES(!mutex_);

  // Makes the loop's thread, epoll and wake-up descriptors now, as the
  // first Run would (sockets still come with the first request of their
  // family): 0, or the errno. For a host, or a test, that counts threads.
  int Start() REQUIRES(!mutex_);

  Counts counts() const REQUIRES(!mutex_);

 private:
  friend class ForkHandlers;
  using Clock = std::chrono::steady_clock;
  struct Slot;
  struct Listing;
  struct Received;
  static constexpr std::size_t kFamilies = 2;  // IPv4, IPv6
  // Requests in flight from which the loop batches its turns, and the
  // least time between two turns then: what batching adds to a round trip.
  static constexpr std::size_t kBatchFrom = 32;
  static constexpr std::chrono::microseconds kBatchWindow{250};

  // What the engine's lists know of a slot, reached only here, under
  // mutex_: so the analysis checks every access to it. Not kept past the
  // lock's release.
  Listing& Listed(Slot& slot) REQUIRES(mutex_);
  int StartLocked() REQUIRES(mutex_);
  // In a forked child, with the lock the fork handler took before the fork.
  void AfterForkLocked() REQUIRES(mutex_);
  int QueueLocked(Slot& slot, ExchangeRequest request) REQUIRES(mutex_);
  int SocketLocked(std::size_t family) REQUIRES(mutex_);
  void WakeLocked() REQUIRES(mutex_);
  void FlushLocked() REQUIRES(mutex_);
  void FlushSocketLocked(std::size_t family, std::vector<Slot*>& queued) REQUIRES(mutex_);
  void WaitingLocked(Slot& slot, Clock::time_point deadline) REQUIRES(mutex_);
  void UnlistLocked(Slot& slot) REQUIRES(mutex_);
  void FinishLocked(Slot& slot, ConversationEnd end) REQUIRES(mutex_);
  static void TellEnded(std::vector<Slot*>& ended);
  void CancelLocked(Slot& slot) REQUIRES(mutex_);
  void ArmLocked(Clock::time_point deadline) REQUIRES(mutex_);
  void Loop() REQUIRES(!mutex_);
  // These three give the lock up while they read or call, and hold it
  // again when they return.
  void Receive(std::size_t family, int fd) REQUIRES(mutex_);
  void Expire() REQUIRES(mutex_);
  void Call(std::vector<Received>& items, bool answered) REQUIRES(mutex_);
  // Whether an answer with `head` from `source` on the `family` socket is
  // for `slot`'s request.
  bool IsForLocked(Slot& slot, std::size_t family, const MessageHead& head,
                   const sockaddr* source) REQUIRES(mutex_);
  // The slot whose request in flight an answer with `head` from `source`
  // on the `family` socket is for, taken off the lists; or one of
  // `matched`; or null, the answer counted as dropped.
  Slot* MatchLocked(std::size_t family, const MessageHead& head, const sockaddr* source,
                    const std::vector<Received>& matched) REQUIRES(mutex_);

  mutable Mutex mutex_;
  CondVar idle_;  // a callback returned; a cancel waits for it
  bool started_ GUARDED_BY(mutex_) = false;
  bool quit_ GUARDED_BY(mutex_) = false;
  bool polling_ GUARDED_BY(mutex_) = false;  // the loop is in or near epoll_wait
  bool wakePending_ GUARDED_BY(mutex_) = false;
  // While the loop waits out its batching window: when its next turn
  // begins at the earliest; the clock's minimum when it does not batch.
  Clock::time_point batchUntil_ GUARDED_BY(mutex_) = Clock::time_point::min();
  // Made under mutex_ before the loop thread starts, then fixed: the loop
  // reads them without it. Reset under mutex_ in a forked child, which has
  // no loop thread.
  OwnedFd epoll_;
  OwnedFd wake_;
  OwnedFd timer_;  // the earliest deadline
  Clock::time_point armedAt_ GUARDED_BY(mutex_) = Clock::time_point::max();
  std::array<OwnedFd, kFamilies> sockets_ GUARDED_BY(mutex_);
  std::array<bool, kFamilies> sendBlocked_ GUARDED_BY(mutex_){};  // waiting for EPOLLOUT
  std::array<std::vector<Slot*>, kFamilies> queued_ GUARDED_BY(mutex_);
  std::unordered_multimap<long, Slot*> inFlight_ GUARDED_BY(mutex_);  // by id
  std::multimap<Clock::time_point, Slot*> timers_ GUARDED_BY(mutex_);
  std::vector<Slot*> ending_ GUARDED_BY(mutex_);  // over, their callers not told yet
  Counts counts_ GUARDED_BY(mutex_);
  std::vector<unsigned char> buffers_;  // the loop thread's receive space
  // A send's headers, filled by whoever sends under mutex_ (a caller's
  // first request too): here rather than on the sender's stack, which for
  // a device's thread then stays a page or two shallower.
  static constexpr std::size_t kSendBatch = 64;
  std::array<mmsghdr, kSendBatch> sendMessages_ GUARDED_BY(mutex_){};
  std::array<iovec, kSendBatch> sendParts_ GUARDED_BY(mutex_){};
  std::thread thread_;
};

}  // namespace fc
