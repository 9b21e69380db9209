// The engine's loop thread: sends, receives, timers and callbacks.
#include "snmp/engine/exchange_engine.h"

#include <pthread.h>
#include <sys/epoll.h>
#include <time.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <cerrno>
#include <exception>
#include <optional>

#include "snmp/engine/exchange_engine_parts.h"
#include "snmp/engine/snmp_message_id.h"
#include "snmp/snmp_answer_check.h"

namespace fc {
namespace {

using namespace engine_detail;

// An absolute wake-up time means that work done before the call shortens the sleep, and a point
// already past returns at once. A point 5.25 s after the clock's origin becomes tv_sec 5 and
// tv_nsec 250000000.
void SleepUntil(std::chrono::steady_clock::time_point until) {
  const auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(until.time_since_epoch());
  timespec when{};
  when.tv_sec = static_cast<time_t>(since.count() / 1000000000);
  when.tv_nsec = static_cast<long>(since.count() % 1000000000);
  // steady_clock is CLOCK_MONOTONIC; an interrupted sleep ends early, which
  // costs only a smaller batch.
  clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &when, nullptr);
}

// The lengths are compared first, so memcmp stays within both buffers.
bool SameCommunity(const MessageHead& head, const std::string& community) {
  return head.communityLength == community.size() &&
         (community.empty() || std::memcmp(head.community, community.data(), community.size()) == 0);
}

}  // namespace

// The thread's body. mutex_ is held except while ended callers are told and the loop sleeps or
// polls; Receive and Call also give it up inside, but return with it held.
void ExchangeEngine::Loop() {
  // For the host's thread listings; no harm when it cannot be named.
  pthread_setname_np(pthread_self(), "snmp-exchange");
  std::vector<Slot*> ended;
  Clock::time_point turn = Clock::now();
  mutex_.Lock();
  while (!quit_) {
    FlushLocked();
    if (!timers_.empty()) ArmLocked(timers_.begin()->first);
    // With many requests in flight, the next turn begins no sooner than
    // kBatchWindow after this one, so that it reads many answers with one
    // recvmmsg and sends many requests with one sendmmsg.
    batchUntil_ = inFlight_.size() >= kBatchFrom ? turn + kBatchWindow : Clock::time_point::min();
    // Copied while the lock is held, because the sleep below runs without it.
    const Clock::time_point batchUntil = batchUntil_;
    // Set before the lock is given up, so a thread that takes mutex_ next sees that the loop is
    // not about to flush. A wake-up written before epoll_wait begins is not lost: its descriptor
    // stays readable until read.
    polling_ = true;
    ended.swap(ending_);
    mutex_.Unlock();
    // Without the loop's lock, so that a caller told can start its next
    // conversation at once.
    TellEnded(ended);
    // After TellEnded, so that the batching pause does not delay callers whose conversations are
    // over.
    if (batchUntil != Clock::time_point::min()) SleepUntil(batchUntil);
    epoll_event events[kFamilies + 2];
    // Needs no timeout, as deadlines arrive through the timer descriptor. When it fails, ready is
    // -1, no event is handled and the turn goes on to Expire.
    const int ready = epoll_wait(epoll_.get(), events, kFamilies + 2, -1);
    turn = Clock::now();
    mutex_.Lock();
    polling_ = false;
    batchUntil_ = Clock::time_point::min();
    for (int i = 0; i < ready; ++i) {
      const std::uint64_t tag = events[i].data.u64;
      if (tag == kWakeTag || tag == kTimerTag) {
        std::uint64_t count = 0;
        // Reading resets the descriptor's count; left unread, it would make every later epoll_wait
        // return at once.
        [[maybe_unused]] const ssize_t got =
            read(tag == kWakeTag ? wake_.get() : timer_.get(), &count, sizeof(count));
        if (tag == kWakeTag) {
          wakePending_ = false;
        } else {
          // The timer has fired, so no deadline is armed any more; the next turn arms it for the
          // earliest one left.
          armedAt_ = Clock::time_point::max();
        }
        continue;
      }
      // Undoes SocketTag: family 1 with descriptor 9 was packed as (2 << 32) | 9, which gives back
      // 2 - 1 = 1 and 9. Counting families from 1 keeps these tags clear of kWakeTag and
      // kTimerTag.
      const std::size_t family = static_cast<std::size_t>(tag >> 32) - 1;  // from SocketTag
      const int fd = static_cast<int>(tag & 0xFFFFFFFFu);
      // The socket has room again. EPOLLOUT is dropped, since a writable socket would otherwise
      // end every wait; the queued requests go out with the next turn's FlushLocked.
      if ((events[i].events & EPOLLOUT) && sendBlocked_[family]) {
        sendBlocked_[family] = false;
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.u64 = tag;
        epoll_ctl(epoll_.get(), EPOLL_CTL_MOD, fd, &event);
      }
      if (events[i].events & (EPOLLIN | EPOLLERR)) Receive(family, fd);
    }
    // Runs after the sockets are read, so an answer read in the turn its deadline passes is still
    // offered before any timeout.
    Expire();
  }
  // Conversations that ended in the last turn still have callers waiting to be told.
  ended.swap(ending_);
  mutex_.Unlock();
  TellEnded(ended);
}

// Entered and left with mutex_ held. Handles each batch in full, callbacks included, before
// reading the next into the same buffers.
void ExchangeEngine::Receive(std::size_t family, int fd) {
  mmsghdr messages[kReceiveBatch];
  iovec parts[kReceiveBatch];
  sockaddr_storage sources[kReceiveBatch];
  std::optional<MessageHead> heads[kReceiveBatch];
  std::vector<Received> matched;
  matched.reserve(kReceiveBatch);
  // A pending socket error is reported by one receive and cleared by it.
  int errorsLeft = 2;
  // What is still unread after these batches waits for the next turn (the
  // socket stays readable), after the timers and sends of this one.
  for (int batch = 0; batch < kReceiveBatches; ++batch) {
    mutex_.Unlock();
    for (std::size_t i = 0; i < kReceiveBatch; ++i) {
      parts[i] = {buffers_.data() + i * kDatagramSpace, kDatagramSpace};
      messages[i] = {};
      messages[i].msg_hdr.msg_name = &sources[i];
      // Set afresh for every batch, because the kernel overwrites it with the length of the
      // address it stored.
      messages[i].msg_hdr.msg_namelen = sizeof(sources[i]);
      messages[i].msg_hdr.msg_iov = &parts[i];
      messages[i].msg_hdr.msg_iovlen = 1;
    }
    const int got = recvmmsg(fd, messages, kReceiveBatch, MSG_DONTWAIT, nullptr);
    // Saved before mutex_ is taken again, which could change errno.
    const int error = got < 0 ? errno : 0;
    for (int i = 0; i < got; ++i) {
      const msghdr& header = messages[i].msg_hdr;
      // A datagram cut short gets no head, so the matching below passes over it.
      heads[i] = (header.msg_flags & MSG_TRUNC) != 0
                     ? std::nullopt
                     : PeekMessageHead(
                           buffers_.data() + static_cast<std::size_t>(i) * kDatagramSpace,
                           messages[i].msg_len);
    }
    mutex_.Lock();
    if (got < 0) {
      if (error == EAGAIN || error == EWOULDBLOCK) return;
      // The first real error takes errorsLeft from 2 to 1 and reading goes on; the second ends it.
      // An interrupted call costs no error but does use up a batch.
      if (error != EINTR && --errorsLeft == 0) return;
      continue;
    }
    counts_.received += static_cast<std::uint64_t>(got);
    for (int i = 0; i < got; ++i) {
      if (!heads[i]) continue;
      Slot* slot =
          MatchLocked(family, *heads[i], reinterpret_cast<const sockaddr*>(&sources[i]), matched);
      if (slot == nullptr) continue;
      matched.push_back({slot, buffers_.data() + static_cast<std::size_t>(i) * kDatagramSpace,
                         messages[i].msg_len});
    }
    // Before the next receive overwrites the answers.
    Call(matched, true);
    // A short batch, say 5 of 16, means that the socket had no more to give; a full one may have
    // left some unread.
    if (got < static_cast<int>(kReceiveBatch)) return;
  }
}

// The id alone does not single out a request, since requests to different peers may carry the same
// one.
bool ExchangeEngine::IsForLocked(Slot& slot, std::size_t family, const MessageHead& head,
                                 const sockaddr* source) {
  const Listing& listed = Listed(slot);
  return listed.family == family && listed.request.id == head.id &&
         SameEndpoint(source, reinterpret_cast<const sockaddr*>(&listed.request.peer.address));
}

// Finds the request an answer belongs to, or null. The first answer takes its slot off the lists;
// later ones of the same batch find it through `matched`.
ExchangeEngine::Slot* ExchangeEngine::MatchLocked(std::size_t family, const MessageHead& head,
                                                 const sockaddr* source,
                                                 const std::vector<Received>& matched) {
  Slot* found = nullptr;
  bool waiting = false;
  const auto range = inFlight_.equal_range(head.id);
  for (auto it = range.first; it != range.second && found == nullptr; ++it) {
    if (IsForLocked(*it->second, family, head, source)) {
      found = it->second;
      waiting = true;
    }
  }
  // Its conversation may not take the first of this turn's answers.
  for (auto it = matched.begin(); it != matched.end() && found == nullptr; ++it) {
    if (IsForLocked(*it->slot, family, head, source)) found = it->slot;
  }
  if (found == nullptr) return nullptr;
  Listing& listed = Listed(*found);
  // This check and the next come before the slot is unlisted, so an answer turned away here leaves
  // a waiting request in flight with its deadline unchanged.
  if (listed.request.community && !SameCommunity(head, *listed.request.community)) {
    ++counts_.otherCommunity;
    return nullptr;
  }
  // This turn's answers count as refused until their callback says.
  if (listed.refused + listed.offers >= kRefusedPerRequest) {
    ++counts_.unheard;
    return nullptr;
  }
  // UnlistLocked needs the old state to know which lists to clear, so kBusy is set only after it.
  if (waiting) {
    UnlistLocked(*found);
    listed.state = Slot::State::kBusy;
    found->settled = false;
  }
  ++listed.offers;
  return found;
}

// Gathers every due slot before calling any, because Call gives up the lock and timers_ may change
// meanwhile. Unlisting removes the first timer, which moves the loop along.
void ExchangeEngine::Expire() {
  std::vector<Received> expired;
  const Clock::time_point now = Clock::now();
  while (!timers_.empty() && timers_.begin()->first <= now) {
    Slot& slot = *timers_.begin()->second;
    UnlistLocked(slot);
    Listed(slot).state = Slot::State::kBusy;
    slot.settled = false;
    expired.push_back({&slot, nullptr, 0});
  }
  Call(expired, false);
}

// Works in two passes: callbacks without the lock, then each slot's next state under it. kBusy
// marks the slots as the loop thread's in between.
void ExchangeEngine::Call(std::vector<Received>& items, bool answered) {
  if (items.empty()) return;
  // Tallied locally, as counts_ is updated only once the lock is held again.
  std::uint64_t offered = 0;
  std::uint64_t refused = 0;
  mutex_.Unlock();
  // A slot may have several answers of one turn: the first it takes counts.
  for (const Received& item : items) {
    Slot& slot = *item.slot;
    // If a slot has three answers and refuses the first but takes the second, refusedNow is 1 and
    // the third is never offered.
    if (slot.settled) continue;
    try {
      if (answered) {
        ++offered;
        AnswerStep step = slot.conversation->OnAnswer(item.bytes, item.length);
        if (!step.taken) {
          ++refused;
          ++slot.refusedNow;
          continue;
        }
        slot.next = std::move(step.next);
      } else {
        slot.next = slot.conversation->OnTimeout();
      }
    } catch (...) {
      slot.thrown = std::current_exception();
    }
    slot.settled = true;
  }
  mutex_.Lock();
  counts_.offered += offered;
  counts_.refused += refused;
  bool released = false;
  for (const Received& item : items) {
    Slot& slot = *item.slot;
    Listing& listed = Listed(slot);
    // The first item of a slot moves it out of kBusy, so its refusals are added and its next step
    // is chosen once, however many answers it had.
    if (listed.state != Slot::State::kBusy) continue;  // seen earlier in the list
    listed.state = Slot::State::kGone;
    listed.refused += slot.refusedNow;
    slot.refusedNow = 0;
    listed.offers = 0;
    if (listed.cancelled) {
      released = true;
    } else if (!slot.settled) {
      // The old deadline stands, so refused answers buy no time: sent at 10 s with a 2 s timeout,
      // a request refused an answer at 11 s still expires at 12 s.
      WaitingLocked(slot, listed.deadline);  // none of them was its answer
    } else if (slot.thrown || !slot.next) {
      FinishLocked(slot, {});
    } else if (const int error = QueueLocked(slot, std::move(*slot.next)); error != 0) {
      FinishLocked(slot, {ConversationEnd::Reason::kFailed, error});
    }
  }
  items.clear();
  // Signalled with mutex_ held and after the last use of the slots, because a cancelled slot goes
  // when its Run returns.
  if (released) idle_.SignalAll();
}

void ExchangeEngine::FlushLocked() {
  for (std::size_t family = 0; family < kFamilies; ++family) {
    if (sendBlocked_[family] || queued_[family].empty()) continue;
    std::vector<Slot*> queued;
    // Swapped out so that the list being walked is not the one other methods change.
    queued.swap(queued_[family]);
    FlushSocketLocked(family, queued);
    // What the socket would not take yet goes first next time.
    queued_[family].insert(queued_[family].begin(), queued.begin(), queued.end());
  }
}

// `next` counts the slots at the front already sent or failed; the rest stay in `queued` for the
// caller to put back.
void ExchangeEngine::FlushSocketLocked(std::size_t family, std::vector<Slot*>& queued) {
  const int fd = sockets_[family].get();
  std::size_t next = 0;
  mmsghdr* messages = sendMessages_.data();
  iovec* parts = sendParts_.data();
  while (next < queued.size()) {
    const std::size_t count = std::min(kSendBatch, queued.size() - next);
    for (std::size_t i = 0; i < count; ++i) {
      ExchangeRequest& request = Listed(*queued[next + i]).request;
      // Points into the slot's own request without copying, so the slot must stay put until
      // sendmmsg returns; the lock held throughout sees to that.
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
      // FlushLocked passes over this family until Loop sees EPOLLOUT and clears the mark.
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
      // The slot is no longer in queued_, so its state must say so before FinishLocked runs.
      Listed(failed).state = Slot::State::kGone;
      FinishLocked(failed, {ConversationEnd::Reason::kFailed, errno});
      continue;
    }
    // Taken after the send, so time spent queued does not count against the timeout.
    const Clock::time_point now = Clock::now();
    for (int i = 0; i < sent; ++i) {
      Slot& slot = *queued[next + static_cast<std::size_t>(i)];
      WaitingLocked(slot, now + Listed(slot).request.timeout);
    }
    // sendmmsg may take fewer than offered: with 40 of 64 sent, the next round starts at the 41st.
    next += static_cast<std::size_t>(sent);
  }
  queued.erase(queued.begin(), queued.begin() + static_cast<std::ptrdiff_t>(next));
}

}  // namespace fc
