#include "snmp/exchange_engine.h"

#include <netinet/in.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <exception>
#include <new>
#include <optional>
#include <system_error>

#include "snmp/snmp_answer_check.h"
#include "snmp/snmp_message_id.h"

namespace fc {

// One conversation between Run and its end; lives on Run's stack, which
// does not return before the loop has let go of it.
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
  // Written by the loop thread while kBusy: an answer was taken (or a
  // callback threw), and what follows it.
  bool settled = false;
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

namespace {

constexpr std::size_t kSendBatch = 64;
constexpr std::size_t kReceiveBatch = 16;
constexpr std::size_t kDatagramSpace = 65536;  // the largest UDP payload fits
// Answers to many devices may come in one burst; the system caps this at
// its own maximum.
constexpr int kReceiveBuffer = 4 << 20;
constexpr int kFamilyOf[] = {AF_INET, AF_INET6};

std::optional<std::size_t> FamilyIndex(const UdpPeer& peer) {
  if (peer.address.ss_family == AF_INET) return 0;
  if (peer.address.ss_family == AF_INET6) return 1;
  return std::nullopt;
}

// Event data: the wake-up descriptor, the timer, or the family (from 1)
// and the socket, so that the loop reads its sockets without the lock.
constexpr std::uint64_t kWakeTag = 0;
constexpr std::uint64_t kTimerTag = 1;
std::uint64_t SocketTag(std::size_t family, int fd) {
  return (static_cast<std::uint64_t>(family + 1) << 32) | static_cast<std::uint32_t>(fd);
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
    // IPv4 peers go through the IPv4 socket only.
    const int one = 1;
    if (setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof(one)) != 0) return errno;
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
    std::lock_guard<std::mutex> lock(mutex_);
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
  {
    std::lock_guard<std::mutex> lock(mutex_);
    int error = started_ ? 0 : StartLocked();
    if (error == 0) error = QueueLocked(slot, std::move(*first));
    if (error != 0) return {Reason::kFailed, error};
    // A sleeping loop is not woken to send: the answer or the timer wakes
    // it. A busy one sends at its next turn.
    if (polling_) FlushLocked();
    if (!ending_.empty()) WakeLocked();  // a send failed: the loop tells
  }
  const auto finished = [&slot]() -> ConversationEnd {
    if (slot.thrown) std::rethrow_exception(slot.thrown);
    return slot.end;
  };
  {
    std::unique_lock<std::mutex> lock(stop.mutex_);
    stop.changed_.wait(lock, [&] { return slot.done || stop.raised_; });
    if (slot.done) return finished();
  }
  bool ending = false;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    ending = slot.state == Slot::State::kEnding;
    if (!ending) CancelLocked(lock, slot);
  }
  if (!ending) return {Reason::kStopped, 0};
  // It ended before the stop came: the loop is about to say so, and must
  // be done with the slot before it goes.
  std::unique_lock<std::mutex> lock(stop.mutex_);
  stop.changed_.wait(lock, [&] { return slot.done; });
  return finished();
}

int ExchangeEngine::Start() {
  std::lock_guard<std::mutex> lock(mutex_);
  return started_ ? 0 : StartLocked();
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
  slot.request = std::move(request);
  slot.family = *family;
  slot.state = Slot::State::kQueued;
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

void ExchangeEngine::FlushLocked() {
  for (std::size_t family = 0; family < kFamilies; ++family) {
    if (sendBlocked_[family] || queued_[family].empty()) continue;
    std::vector<Slot*> queued;
    queued.swap(queued_[family]);
    FlushSocketLocked(family, queued);
    // What the socket would not take yet goes first next time.
    queued_[family].insert(queued_[family].begin(), queued.begin(), queued.end());
  }
}

void ExchangeEngine::FlushSocketLocked(std::size_t family, std::vector<Slot*>& queued) {
  const int fd = sockets_[family].get();
  std::size_t next = 0;
  mmsghdr messages[kSendBatch];
  iovec parts[kSendBatch];
  while (next < queued.size()) {
    const std::size_t count = std::min(kSendBatch, queued.size() - next);
    for (std::size_t i = 0; i < count; ++i) {
      ExchangeRequest& request = queued[next + i]->request;
      parts[i] = {request.bytes.data(), request.bytes.size()};
      messages[i] = {};
      messages[i].msg_hdr.msg_name = &request.peer.address;
      messages[i].msg_hdr.msg_namelen = request.peer.length;
      messages[i].msg_hdr.msg_iov = &parts[i];
      messages[i].msg_hdr.msg_iovlen = 1;
    }
    int sent = 0;
    do {
      sent = sendmmsg(fd, messages, static_cast<unsigned>(count), 0);
    } while (sent < 0 && errno == EINTR);
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      sendBlocked_[family] = true;
      epoll_event event{};
      event.events = EPOLLIN | EPOLLOUT;
      event.data.u64 = SocketTag(family, fd);
      epoll_ctl(epoll_.get(), EPOLL_CTL_MOD, fd, &event);
      break;
    }
    if (sent < 0) {
      // The first of the batch cannot go; the others may.
      Slot& failed = *queued[next++];
      failed.state = Slot::State::kGone;
      FinishLocked(failed, {ConversationEnd::Reason::kFailed, errno});
      continue;
    }
    const Clock::time_point now = Clock::now();
    for (int i = 0; i < sent; ++i) {
      Slot& slot = *queued[next + static_cast<std::size_t>(i)];
      WaitingLocked(slot, now + slot.request.timeout);
    }
    next += static_cast<std::size_t>(sent);
  }
  queued.erase(queued.begin(), queued.begin() + static_cast<std::ptrdiff_t>(next));
}

void ExchangeEngine::WaitingLocked(Slot& slot, Clock::time_point deadline) {
  slot.state = Slot::State::kInFlight;
  slot.deadline = deadline;
  inFlight_.emplace(slot.request.id, &slot);
  slot.timer = timers_.emplace(deadline, &slot);
  ArmLocked(deadline);
}

void ExchangeEngine::ArmLocked(Clock::time_point deadline) {
  // Armed no later than the earliest deadline; firing early costs one turn.
  if (deadline >= armedAt_) return;
  const auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline.time_since_epoch());
  itimerspec when{};
  // Zero would disarm it: a deadline at the clock's origin is long past.
  const long long ns = std::max<long long>(since.count(), 1);
  when.it_value.tv_sec = static_cast<time_t>(ns / 1000000000);
  when.it_value.tv_nsec = static_cast<long>(ns % 1000000000);
  if (timerfd_settime(timer_.get(), TFD_TIMER_ABSTIME, &when, nullptr) == 0) armedAt_ = deadline;
}

void ExchangeEngine::UnlistLocked(Slot& slot) {
  if (slot.state == Slot::State::kQueued) {
    std::vector<Slot*>& queued = queued_[slot.family];
    queued.erase(std::remove(queued.begin(), queued.end(), &slot), queued.end());
  } else if (slot.state == Slot::State::kInFlight) {
    const auto range = inFlight_.equal_range(slot.request.id);
    for (auto it = range.first; it != range.second; ++it) {
      if (it->second == &slot) {
        inFlight_.erase(it);
        break;
      }
    }
    timers_.erase(slot.timer);
  }
  slot.state = Slot::State::kGone;
}

void ExchangeEngine::FinishLocked(Slot& slot, ConversationEnd end) {
  UnlistLocked(slot);
  slot.state = Slot::State::kEnding;
  slot.end = end;
  ending_.push_back(&slot);
}

void ExchangeEngine::TellEnded(std::vector<Slot*>& ended) {
  for (Slot* slot : ended) {
    ExchangeStop& stop = *slot->stop;
    // Notified under the stop's lock: once Run sees `done` it may return,
    // and its caller may end the stop.
    std::lock_guard<std::mutex> lock(stop.mutex_);
    slot->done = true;
    stop.changed_.notify_all();
  }
  ended.clear();
}

void ExchangeEngine::CancelLocked(std::unique_lock<std::mutex>& lock, Slot& slot) {
  slot.cancelled = true;
  idle_.wait(lock, [&slot] { return slot.state != Slot::State::kBusy; });
  UnlistLocked(slot);
}

void ExchangeEngine::Loop() {
  // For the host's thread listings; no harm when it cannot be named.
  pthread_setname_np(pthread_self(), "snmp-exchange");
  std::vector<Slot*> ended;
  std::unique_lock<std::mutex> lock(mutex_);
  while (!quit_) {
    FlushLocked();
    if (!timers_.empty()) ArmLocked(timers_.begin()->first);
    polling_ = true;
    ended.swap(ending_);
    lock.unlock();
    // Without the loop's lock, so that a caller told can start its next
    // conversation at once.
    TellEnded(ended);
    epoll_event events[kFamilies + 2];
    const int ready = epoll_wait(epoll_.get(), events, kFamilies + 2, -1);
    lock.lock();
    polling_ = false;
    for (int i = 0; i < ready; ++i) {
      const std::uint64_t tag = events[i].data.u64;
      if (tag == kWakeTag || tag == kTimerTag) {
        std::uint64_t count = 0;
        [[maybe_unused]] const ssize_t got =
            read(tag == kWakeTag ? wake_.get() : timer_.get(), &count, sizeof(count));
        if (tag == kWakeTag) {
          wakePending_ = false;
        } else {
          armedAt_ = Clock::time_point::max();
        }
        continue;
      }
      const std::size_t family = static_cast<std::size_t>(tag >> 32) - 1;  // from SocketTag
      const int fd = static_cast<int>(tag & 0xFFFFFFFFu);
      if ((events[i].events & EPOLLOUT) && sendBlocked_[family]) {
        sendBlocked_[family] = false;
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.u64 = tag;
        epoll_ctl(epoll_.get(), EPOLL_CTL_MOD, fd, &event);
      }
      if (events[i].events & (EPOLLIN | EPOLLERR)) Receive(lock, family, fd);
    }
    Expire(lock);
  }
  ended.swap(ending_);
  lock.unlock();
  TellEnded(ended);
}

void ExchangeEngine::Receive(std::unique_lock<std::mutex>& lock, std::size_t family, int fd) {
  mmsghdr messages[kReceiveBatch];
  iovec parts[kReceiveBatch];
  sockaddr_storage sources[kReceiveBatch];
  std::optional<long> ids[kReceiveBatch];
  std::vector<Received> matched;
  matched.reserve(kReceiveBatch);
  int got = static_cast<int>(kReceiveBatch);
  // A pending socket error is reported by one receive and cleared by it.
  int errorsLeft = 2;
  while (got == static_cast<int>(kReceiveBatch) || (got < 0 && errorsLeft > 0)) {
    lock.unlock();
    for (std::size_t i = 0; i < kReceiveBatch; ++i) {
      parts[i] = {buffers_.data() + i * kDatagramSpace, kDatagramSpace};
      messages[i] = {};
      messages[i].msg_hdr.msg_name = &sources[i];
      messages[i].msg_hdr.msg_namelen = sizeof(sources[i]);
      messages[i].msg_hdr.msg_iov = &parts[i];
      messages[i].msg_hdr.msg_iovlen = 1;
    }
    got = recvmmsg(fd, messages, kReceiveBatch, MSG_DONTWAIT, nullptr);
    const int error = got < 0 ? errno : 0;
    for (int i = 0; i < got; ++i) {
      const msghdr& header = messages[i].msg_hdr;
      ids[i] = (header.msg_flags & MSG_TRUNC) != 0
                   ? std::nullopt
                   : PeekMessageId(buffers_.data() + static_cast<std::size_t>(i) * kDatagramSpace,
                                   messages[i].msg_len);
    }
    lock.lock();
    if (got < 0) {
      if (error == EAGAIN || error == EWOULDBLOCK) return;
      if (error != EINTR) --errorsLeft;
      continue;
    }
    for (int i = 0; i < got; ++i) {
      if (!ids[i]) continue;
      const auto* source = reinterpret_cast<const sockaddr*>(&sources[i]);
      const auto mine = [&](const Slot& slot) {
        return slot.family == family && slot.request.id == *ids[i] &&
               SameEndpoint(source, reinterpret_cast<const sockaddr*>(&slot.request.peer.address));
      };
      Slot* slot = nullptr;
      const auto range = inFlight_.equal_range(*ids[i]);
      for (auto it = range.first; it != range.second && slot == nullptr; ++it) {
        if (mine(*it->second)) slot = it->second;
      }
      if (slot != nullptr) {
        UnlistLocked(*slot);
        slot->state = Slot::State::kBusy;
        slot->settled = false;
      } else {
        // Its conversation may not take the first of this turn's answers.
        for (const Received& earlier : matched) {
          if (mine(*earlier.slot)) slot = earlier.slot;
        }
        if (slot == nullptr) continue;
      }
      matched.push_back({slot, buffers_.data() + static_cast<std::size_t>(i) * kDatagramSpace,
                         messages[i].msg_len});
    }
    // Before the next receive overwrites the answers.
    Call(lock, matched, true);
  }
}

void ExchangeEngine::Expire(std::unique_lock<std::mutex>& lock) {
  std::vector<Received> expired;
  const Clock::time_point now = Clock::now();
  while (!timers_.empty() && timers_.begin()->first <= now) {
    Slot& slot = *timers_.begin()->second;
    UnlistLocked(slot);
    slot.state = Slot::State::kBusy;
    slot.settled = false;
    expired.push_back({&slot, nullptr, 0});
  }
  Call(lock, expired, false);
}

void ExchangeEngine::Call(std::unique_lock<std::mutex>& lock, std::vector<Received>& items,
                          bool answered) {
  if (items.empty()) return;
  lock.unlock();
  // A slot may have several answers of one turn: the first it takes counts.
  for (const Received& item : items) {
    Slot& slot = *item.slot;
    if (slot.settled) continue;
    try {
      if (answered) {
        AnswerStep step = slot.conversation->OnAnswer(item.bytes, item.length);
        if (!step.taken) continue;
        slot.next = std::move(step.next);
      } else {
        slot.next = slot.conversation->OnTimeout();
      }
    } catch (...) {
      slot.thrown = std::current_exception();
    }
    slot.settled = true;
  }
  lock.lock();
  bool released = false;
  for (const Received& item : items) {
    Slot& slot = *item.slot;
    if (slot.state != Slot::State::kBusy) continue;  // seen earlier in the list
    slot.state = Slot::State::kGone;
    if (slot.cancelled) {
      released = true;
    } else if (!slot.settled) {
      WaitingLocked(slot, slot.deadline);  // none of them was its answer
    } else if (slot.thrown || !slot.next) {
      FinishLocked(slot, {});
    } else if (const int error = QueueLocked(slot, std::move(*slot.next)); error != 0) {
      FinishLocked(slot, {ConversationEnd::Reason::kFailed, error});
    }
  }
  items.clear();
  if (released) idle_.notify_all();
}

}  // namespace fc
