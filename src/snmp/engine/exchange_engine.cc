#include "snmp/engine/exchange_engine.h"

#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <exception>
#include <new>
#include <optional>
#include <system_error>

#include "base/forget_thread.h"
#include "snmp/engine/exchange_engine_parts.h"
#include "snmp/fork_safety.h"

namespace fc {
namespace {

using namespace engine_detail;

// Answers to many devices may come in one burst; the system caps this at
// its own maximum.
constexpr int kReceiveBuffer = 4 << 20;
constexpr int kFamilyOf[] = {AF_INET, AF_INET6};

std::optional<std::size_t> FamilyIndex(const UdpPeer& peer) {
  if (peer.address.ss_family == AF_INET) return 0;
  if (peer.address.ss_family == AF_INET6) return 1;
  return std::nullopt;
}

int BindAnyPort(int fd, int family) {
  sockaddr_storage any{};
  socklen_t length = 0;
  if (family == AF_INET) {
    auto* v4 = reinterpret_cast<sockaddr_in*>(&any);
    v4->sin_family = AF_INET;
    v4->sin_addr.s_addr = htonl(INADDR_ANY);
    length = sizeof(*v4);
  } else {
    // Dual-stack, as the library's own sockets are: a peer given as an
    // IPv4-mapped IPv6 address is reached through this socket (IPv4 peers
    // given as such go through the IPv4 socket), whatever the system's
    // default for new sockets.
    const int zero = 0;
    if (setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof(zero)) != 0) return errno;
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&any);
    v6->sin6_family = AF_INET6;
    v6->sin6_addr = in6addr_any;
    length = sizeof(*v6);
  }
  return bind(fd, reinterpret_cast<const sockaddr*>(&any), length) == 0 ? 0 : errno;
}

}  // namespace

ExchangeEngine& ExchangeEngine::Instance() { return At(0); }

ExchangeEngine& ExchangeEngine::At(std::size_t index) {
  static ExchangeEngine engines[kEngines];
  return engines[index % kEngines];
}

ExchangeEngine& ExchangeEngine::For(const void* caller) {
  // A mix of the address's bits: callers allocated in a row spread evenly.
  uint64_t key = reinterpret_cast<uintptr_t>(caller);
  key ^= key >> 33;
  key *= 0xff51afd7ed558ccdULL;
  key ^= key >> 33;
  return At(static_cast<std::size_t>(key));
}

ExchangeEngine::ExchangeEngine() = default;

ExchangeEngine::~ExchangeEngine() {
  {
    MutexLock lock(mutex_);
    quit_ = true;
    WakeLocked();
  }
  if (thread_.joinable()) thread_.join();
}

ConversationEnd ExchangeEngine::Run(Conversation& conversation, ExchangeStop& stop) {
  using Reason = ConversationEnd::Reason;
  if (stop.Raised()) return {Reason::kStopped, 0};
  NextRequest first = conversation.Begin();
  if (!first) return {};
  Slot slot;
  slot.conversation = &conversation;
  slot.stop = &stop;
  RegisterForkHandlers();
  {
    MutexLock lock(mutex_);
    int error = started_ ? 0 : StartLocked();
    if (error == 0) error = QueueLocked(slot, std::move(*first));
    if (error != 0) return {Reason::kFailed, error};
    // A sleeping loop is not woken to send: the answer or the timer wakes
    // it. A busy one sends at its next turn; so does one that batches,
    // which that turn's timer wakes at the latest.
    if (polling_ && batchUntil_ == Clock::time_point::min()) {
      FlushLocked();
    } else if (polling_) {
      ArmLocked(batchUntil_);
    }
    if (!ending_.empty()) WakeLocked();  // a send failed: the loop tells
  }
  const auto finished = [&slot]() -> ConversationEnd {
    if (slot.thrown) std::rethrow_exception(slot.thrown);
    return slot.end;
  };
  {
    MutexLock lock(stop.mutex_);
    while (!slot.done && !stop.raised_) stop.changed_.Wait(stop.mutex_);
    if (slot.done) return finished();
  }
  bool ending = false;
  {
    MutexLock lock(mutex_);
    ending = Listed(slot).state == Slot::State::kEnding;
    if (!ending) CancelLocked(slot);
  }
  if (!ending) return {Reason::kStopped, 0};
  // It ended before the stop came: the loop is about to say so, and must
  // be done with the slot before it goes.
  MutexLock lock(stop.mutex_);
  while (!slot.done) stop.changed_.Wait(stop.mutex_);
  return finished();
}

int ExchangeEngine::Start() {
  RegisterForkHandlers();
  MutexLock lock(mutex_);
  return started_ ? 0 : StartLocked();
}

ExchangeEngine::Counts ExchangeEngine::counts() const {
  MutexLock lock(mutex_);
  return counts_;
}

int ExchangeEngine::StartLocked() {
  OwnedFd epoll(epoll_create1(EPOLL_CLOEXEC));
  if (!epoll.valid()) return errno;
  OwnedFd wake(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (!wake.valid()) return errno;
  OwnedFd timer(timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC));
  if (!timer.valid()) return errno;
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.u64 = kWakeTag;
  if (epoll_ctl(epoll.get(), EPOLL_CTL_ADD, wake.get(), &event) != 0) return errno;
  event.data.u64 = kTimerTag;
  if (epoll_ctl(epoll.get(), EPOLL_CTL_ADD, timer.get(), &event) != 0) return errno;
  try {
    buffers_.resize(kReceiveBatch * kDatagramSpace);
    epoll_ = std::move(epoll);
    wake_ = std::move(wake);
    timer_ = std::move(timer);
    thread_ = std::thread(&ExchangeEngine::Loop, this);
  } catch (const std::system_error& failed) {
    epoll_.Reset();
    wake_.Reset();
    timer_.Reset();
    return failed.code().value();
  } catch (const std::bad_alloc&) {
    epoll_.Reset();
    wake_.Reset();
    timer_.Reset();
    return ENOMEM;
  }
  started_ = true;
  return 0;
}

void ExchangeEngine::AfterForkLocked() {
  // The child's copies alone: the parent's loop goes on with its own, and
  // the epoll set they share keeps the sockets the parent still holds.
  epoll_.Reset();
  wake_.Reset();
  timer_.Reset();
  for (OwnedFd& socket : sockets_) socket.Reset();
  // Their slots are on the stacks of the parent's threads.
  for (std::vector<Slot*>& queued : queued_) queued.clear();
  inFlight_.clear();
  timers_.clear();
  ending_.clear();
  sendBlocked_ = {};
  armedAt_ = Clock::time_point::max();
  started_ = false;
  quit_ = false;
  polling_ = false;
  wakePending_ = false;
  batchUntil_ = Clock::time_point::min();
  counts_ = {};
  // The loop thread is the parent's, and so is any cancel waiting on idle_.
  ForgetThread(thread_);
  idle_.ForgetWaiters();
}

int ExchangeEngine::SocketLocked(std::size_t family) {
  if (sockets_[family].valid()) return 0;
  const int domain = kFamilyOf[family];
  OwnedFd fd(socket(domain, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return errno;
  // Best effort: a smaller buffer only drops answers in a burst.
  setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUF, &kReceiveBuffer, sizeof(kReceiveBuffer));
  if (const int error = BindAnyPort(fd.get(), domain); error != 0) return error;
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.u64 = SocketTag(family, fd.get());
  if (epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, fd.get(), &event) != 0) return errno;
  sockets_[family] = std::move(fd);
  return 0;
}

int ExchangeEngine::QueueLocked(Slot& slot, ExchangeRequest request) {
  const std::optional<std::size_t> family = FamilyIndex(request.peer);
  if (!family) return EAFNOSUPPORT;
  if (request.peer.length == 0 || request.peer.length > sizeof(request.peer.address)) {
    return EINVAL;
  }
  if (const int error = SocketLocked(*family); error != 0) return error;
  Listing& listed = Listed(slot);
  listed.request = std::move(request);
  listed.family = *family;
  listed.refused = 0;
  listed.state = Slot::State::kQueued;
  queued_[*family].push_back(&slot);
  return 0;
}

void ExchangeEngine::WakeLocked() {
  if (!polling_ || wakePending_ || !wake_.valid()) return;
  const std::uint64_t one = 1;
  // Cannot fail short of a counter overflow, which a pending wake-up prevents.
  [[maybe_unused]] const ssize_t written = write(wake_.get(), &one, sizeof(one));
  wakePending_ = true;
}

void ExchangeEngine::WaitingLocked(Slot& slot, Clock::time_point deadline) {
  Listing& listed = Listed(slot);
  listed.state = Slot::State::kInFlight;
  listed.deadline = deadline;
  inFlight_.emplace(listed.request.id, &slot);
  listed.timer = timers_.emplace(deadline, &slot);
  ArmLocked(deadline);
}

void ExchangeEngine::ArmLocked(Clock::time_point deadline) {
  // Armed no later than the earliest deadline; firing early costs one turn.
  if (deadline >= armedAt_) return;
  const auto since =
      std::chrono::duration_cast<std::chrono::nanoseconds>(deadline.time_since_epoch());
  itimerspec when{};
  // Zero would disarm it: a deadline at the clock's origin is long past.
  const long long ns = std::max<long long>(since.count(), 1);
  when.it_value.tv_sec = static_cast<time_t>(ns / 1000000000);
  when.it_value.tv_nsec = static_cast<long>(ns % 1000000000);
  if (timerfd_settime(timer_.get(), TFD_TIMER_ABSTIME, &when, nullptr) == 0) armedAt_ = deadline;
}

void ExchangeEngine::UnlistLocked(Slot& slot) {
  Listing& listed = Listed(slot);
  if (listed.state == Slot::State::kQueued) {
    std::vector<Slot*>& queued = queued_[listed.family];
    queued.erase(std::remove(queued.begin(), queued.end(), &slot), queued.end());
  } else if (listed.state == Slot::State::kInFlight) {
    const auto range = inFlight_.equal_range(listed.request.id);
    for (auto it = range.first; it != range.second; ++it) {
      if (it->second == &slot) {
        inFlight_.erase(it);
        break;
      }
    }
    timers_.erase(listed.timer);
  }
  listed.state = Slot::State::kGone;
}

void ExchangeEngine::FinishLocked(Slot& slot, ConversationEnd end) {
  UnlistLocked(slot);
  Listed(slot).state = Slot::State::kEnding;
  slot.end = end;
  ending_.push_back(&slot);
}

void ExchangeEngine::TellEnded(std::vector<Slot*>& ended) {
  for (Slot* slot : ended) {
    ExchangeStop& stop = *slot->stop;
    // Notified after the lock's release, so that the caller wakes to a free
    // lock. Once Run sees `done` it may return and its caller may end the
    // stop: the count holds the stop's end until the notify is done.
    ++stop.telling_;
    {
      MutexLock lock(stop.mutex_);
      slot->done = true;
    }
    stop.changed_.SignalAll();
    --stop.telling_;
  }
  ended.clear();
}

void ExchangeEngine::CancelLocked(Slot& slot) {
  Listed(slot).cancelled = true;
  while (Listed(slot).state == Slot::State::kBusy) idle_.Wait(mutex_);
  UnlistLocked(slot);
}

}  // namespace fc
