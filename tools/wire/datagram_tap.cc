/*
 * Counts and times the SNMP traffic between this process and chosen endpoints by defining the C
 * library's socket calls itself. Each wrapper makes the real call first, then passes the bytes and
 * peer address to `Sent` or `Received`, which ask the tap for the watches registered on that
 * endpoint. A watch adds what it is told to a running total, to the figures since the last
 * `TakeSeen` and to those of the current cycle. The tap's table and each watch have their own
 * mutex, and the table's is released before any watch is called.
 */
#include "wire/datagram_tap.h"

#include <dlfcn.h>
#include <netinet/in.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

namespace fchost {
namespace {

// usmStatsNotInTimeWindows.0
constexpr const char* kNotInTimeWindow = "1.3.6.1.6.3.15.1.1.2.0";

}  // namespace

// `CountSend` copies the callback under the lock and runs it afterwards, so a callback replaced
// here may still run once more on a thread that had already copied it.
void EndpointWatch::OnSend(std::function<void()> onSend) {
  std::lock_guard<std::mutex> lock(mutex_);
  onSend_ = std::move(onSend);
}

// Copies the running totals and resets nothing, unlike `TakeSeen` and `TakeCycle`.
EndpointWatch::Seen EndpointWatch::Snapshot() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return seen_;
}

// Each call hands over what gathered since the previous one and starts afresh, so two callers
// would split the figures between them. The fresh `Seen` also forgets its `clockReported`, while
// `seen_` keeps its own.
EndpointWatch::Seen EndpointWatch::TakeSeen() {
  std::lock_guard<std::mutex> lock(mutex_);
  Seen seen = sinceTake_;
  sinceTake_ = Seen{};
  return seen;
}

// Closes the current cycle. Requests are a difference of running totals: with 12 sent so far and a
// base of 9, the cycle made 3. The time runs from the cycle's first send to this call, not to the
// last answer; without a send it keeps its default.
EndpointWatch::Cycle EndpointWatch::TakeCycle() {
  std::lock_guard<std::mutex> lock(mutex_);
  Cycle cycle;
  cycle.requests = seen_.requests - cycleBase_;
  if (cycleStart_) {
    cycle.milliseconds = std::chrono::duration<double, std::milli>(
                             std::chrono::steady_clock::now() - *cycleStart_)
                             .count();
  }
  cycle.valueLengths = cycleLengths_;
  cycleLengths_ = {};
  cycleBase_ = seen_.requests;
  cycleStart_.reset();
  return cycle;
}

void EndpointWatch::CountSend(std::optional<long long> id) {
  std::function<void()> onSend;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto now = std::chrono::steady_clock::now();
    for (Seen* seen : {&seen_, &sinceTake_}) {
      ++seen->requests;
      ++seen->unanswered;
      // A send without a readable id cannot be matched to an answer later, so it is not marked as
      // waiting for one.
      seen->lastUnanswered = id.has_value();
      if (!seen->firstSend) seen->firstSend = now;
    }
    lastSentId_ = id;
    // A retry keeps its first send's time: the answer may be the first
    // attempt's.
    if (id) {
      // `emplace` leaves an existing entry alone, which is what keeps the first send's time. The
      // cap stops requests that are never answered from piling up; an answer to a dropped entry
      // still counts but gives no round trip.
      sentAt_.emplace(*id, now);
      while (sentAt_.size() > kMaxPending) sentAt_.erase(sentAt_.begin());
    }
    if (!cycleStart_) cycleStart_ = now;
    onSend = onSend_;
  }
  // Runs after the lock is released, so the callback may call this watch's methods without
  // deadlocking on the non-recursive mutex.
  if (onSend) onSend();
}

// Keeps only the two errors that mean the network or host cannot be reached. A failed send is not
// counted as a request.
void EndpointWatch::SendFailed(int error) {
  if (error != ENETUNREACH && error != EHOSTUNREACH) return;
  std::lock_guard<std::mutex> lock(mutex_);
  seen_.sendError = error;
  sinceTake_.sendError = error;
}

void EndpointWatch::Take(const AnswerSummary& answer, std::size_t bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  TakeLocked(answer, bytes);
}

// Cuts a byte stream back into messages. A chunk may hold part of a message or several, so
// `streamPart_` keeps the unfinished tail until the next call.
void EndpointWatch::TakeStream(const unsigned char* bytes, std::size_t length) {
  // Far more than any answer: 64 KB datagrams, and what a stream agent sends alike.
  constexpr std::size_t kLargest = 1 << 20;
  std::lock_guard<std::mutex> lock(mutex_);
  streamPart_.append(reinterpret_cast<const char*>(bytes), length);
  while (!streamPart_.empty()) {
    const auto* p = reinterpret_cast<const unsigned char*>(streamPart_.data());
    const std::size_t have = streamPart_.size();
    // Stays 0 until enough of the header has arrived to tell the message's full size, tag and
    // length bytes included.
    std::size_t total = 0;
    bool garbage = p[0] != 0x30;
    if (!garbage && have >= 2) {
      if (p[1] < 0x80) {
        total = 2 + p[1];
      } else {
        // In BER's long form the low seven bits say how many length bytes follow. For 30 82 01 2c
        // that is 2 bytes, a size of 300 and a total of 304. A count of 0 is the indefinite form,
        // which is refused here, as are more than 4 bytes.
        const std::size_t digits = p[1] & 0x7f;
        garbage = digits == 0 || digits > 4;
        if (!garbage && have >= 2 + digits) {
          std::size_t size = 0;
          for (std::size_t i = 0; i < digits; ++i) size = (size << 8) | p[2 + i];
          total = 2 + digits + size;
        }
      }
    }
    if (garbage || total > kLargest) {
      // Once the framing is lost, nothing shows where the next message starts, so the whole buffer
      // is reported and dropped.
      TakeLocked(AnswerSummary{}, have);
      streamPart_.clear();
      break;
    }
    if (total == 0 || have < total) break;  // the rest is still on its way
    // `p` points into `streamPart_`, so the message has to be summarized before the erase moves
    // the bytes.
    TakeLocked(SummarizeAnswer(p, total), total);
    streamPart_.erase(0, total);
  }
}

// The caller must hold `mutex_`. Updates the running totals and the since-last-take figures by the
// same rules, though each goes by its own earlier state, so one may skip a report that the other
// counts.
void EndpointWatch::TakeLocked(const AnswerSummary& answer, std::size_t bytes) {
  const auto now = std::chrono::steady_clock::now();
  // Only the first answer to a request times it: a late answer to an
  // attempt already answered says nothing of the agent's delay.
  std::optional<double> roundTrip;
  if (answer.messageId) {
    const auto sent = sentAt_.find(*answer.messageId);
    if (sent != sentAt_.end()) {
      // Measured from the first attempt: with sends of one id at 0 and 1000 ms and an answer at
      // 1200 ms, this gives 1200.
      roundTrip = std::chrono::duration<double, std::milli>(now - sent->second).count();
      sentAt_.erase(sent);
    }
  }
  for (Seen* seen : {&seen_, &sinceTake_}) {
    // Bytes that are not SNMP are only tallied; they leave the unanswered count as it is.
    if (answer.kind == AnswerSummary::Kind::kNotSnmp) {
      seen->notSnmpBytes += bytes;
      continue;
    }
    // Any message, engine discovery too, answers what was sent before it.
    seen->unanswered = 0;
    // The check for an id keeps two empty ids from passing as a match.
    if (answer.messageId && answer.messageId == lastSentId_) seen->lastUnanswered = false;
    if (roundTrip && seen->roundTrips.size() < kMaxRoundTrips) {
      seen->roundTrips.push_back(*roundTrip);
    }
    if (seen->firstSend) {
      seen->spanMs = std::chrono::duration<double, std::milli>(now - *seen->firstSend).count();
    }
    // Engine discovery is answered whatever else is wrong.
    if (answer.discovery) continue;
    // The agent's first report of its clock is how a manager learns it, and
    // the request goes again; only a second in a row says they disagree.
    if (answer.kind == AnswerSummary::Kind::kReport && answer.reportOid == kNotInTimeWindow &&
        !seen->clockReported) {
      // Until a response or an encrypted answer clears the flag, the next such report falls
      // through and is recorded in `report`.
      seen->clockReported = true;
      continue;
    }
    ++seen->answers;
    seen->encrypted = seen->encrypted || answer.encrypted;
    // A later answer without an error does not clear the status; only another non-zero one
    // replaces it.
    if (answer.errorStatus != 0) seen->errorStatus = answer.errorStatus;
    if (answer.kind == AnswerSummary::Kind::kReport) {
      seen->report = answer.reportOid;
    } else if (answer.kind == AnswerSummary::Kind::kResponse || answer.encrypted) {
      seen->report.clear();  // the library got past it
      seen->clockReported = false;
    }
    // `refusedTypes` runs parallel to `refused` and must have an entry for each of its elements.
    for (std::size_t i = 0; i < answer.refused.size(); ++i) {
      seen->refused.set(answer.refused[i]);
      seen->refusedTypes[answer.refused[i]] = answer.refusedTypes[i];
    }
    for (std::size_t i = 0; i < answer.fields.size(); ++i) {
      const std::size_t field = answer.fields[i];
      seen->fields.set(field);
      // A field without a length is still marked as seen. Of several lengths for one field, the
      // largest is kept.
      if (i < answer.lengths.size()) {
        seen->valueLengths[field] = std::max(seen->valueLengths[field], answer.lengths[i]);
      }
    }
  }
  // Outside the loop above, so its `continue` statements do not skip this, and each answer enters
  // the cycle's lengths once.
  for (std::size_t i = 0; i < answer.fields.size() && i < answer.lengths.size(); ++i) {
    const std::size_t field = answer.fields[i];
    cycleLengths_[field] = std::max(cycleLengths_[field], answer.lengths[i]);
  }
}

// Ends the watch's cycle through `TakeCycle`, so a second call straight after finds no requests.
// Without a watch the figures keep their defaults.
RecordFigures CycleFigures(EndpointWatch* watch) {
  RecordFigures figures;
  if (watch == nullptr) return figures;
  const EndpointWatch::Cycle cycle = watch->TakeCycle();
  figures.requests = cycle.requests;
  figures.milliseconds = cycle.milliseconds;
  figures.sent = cycle.valueLengths;
  return figures;
}

// Builds a binary map key: a family character, the raw address, then the port in network byte
// order, so port 161 ends the key as 00 a1. An IPv4 key has 7 bytes and an IPv6 key 19. A null
// address, too short a length or another family gives an empty key, which callers treat as nothing
// to watch.
std::string EndpointKey(const sockaddr* address, socklen_t length) {
  if (address == nullptr) return "";
  if (address->sa_family == AF_INET && length >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(address);
    std::string key = "4";
    key.append(reinterpret_cast<const char*>(&in->sin_addr), sizeof(in->sin_addr));
    key.append(reinterpret_cast<const char*>(&in->sin_port), sizeof(in->sin_port));
    return key;
  }
  if (address->sa_family == AF_INET6 && length >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(address);
    static const unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    // An IPv4-mapped address is the IPv4 endpoint.
    if (std::memcmp(&in6->sin6_addr, kMapped, sizeof(kMapped)) == 0) {
      std::string key = "4";
      key.append(reinterpret_cast<const char*>(&in6->sin6_addr) + 12, 4);
      key.append(reinterpret_cast<const char*>(&in6->sin6_port), sizeof(in6->sin6_port));
      return key;
    }
    std::string key = "6";
    key.append(reinterpret_cast<const char*>(&in6->sin6_addr), sizeof(in6->sin6_addr));
    key.append(reinterpret_cast<const char*>(&in6->sin6_port), sizeof(in6->sin6_port));
    return key;
  }
  return "";
}

// An endpoint whose last watch goes is erased, so the map's size is the number of endpoints being
// watched.
struct DatagramTap::Table {
  std::mutex mutex;
  // Each endpoint's watches, one per holder.
  std::map<std::string, std::vector<std::shared_ptr<EndpointWatch>>> entries;  // guarded by mutex
};

DatagramTap& DatagramTap::Instance() {
  static DatagramTap* tap = new DatagramTap;  // never destroyed: threads may send at exit
  return *tap;
}

// Never freed, like the tap itself, so a socket call during exit still finds a live mutex and map.
DatagramTap::Table& DatagramTap::table() {
  static Table* table = new Table;
  return *table;
}

// Every call makes a new watch, even for an endpoint already watched, so holders do not disturb
// each other's figures. The table shares ownership until `Unwatch`. Returns null for an address
// without a key.
std::shared_ptr<EndpointWatch> DatagramTap::Watch(const sockaddr* address, socklen_t length) {
  const std::string key = EndpointKey(address, length);
  if (key.empty()) return nullptr;
  auto watch = std::make_shared<EndpointWatch>();
  std::lock_guard<std::mutex> lock(table().mutex);
  table().entries[key].push_back(watch);
  // Counts endpoints, not watches: two watches on one endpoint store 1.
  watched_.store(table().entries.size(), std::memory_order_release);
  return watch;
}

// Searches all endpoints, as the key is not passed in. A null or unknown watch changes nothing.
void DatagramTap::Unwatch(const std::shared_ptr<EndpointWatch>& watch) {
  if (!watch) return;
  std::lock_guard<std::mutex> lock(table().mutex);
  for (auto it = table().entries.begin(); it != table().entries.end(); ++it) {
    auto& watches = it->second;
    const auto found = std::find(watches.begin(), watches.end(), watch);
    if (found == watches.end()) continue;
    watches.erase(found);
    // This invalidates `it`, so the loop must end here.
    if (watches.empty()) table().entries.erase(it);
    break;
  }
  watched_.store(table().entries.size(), std::memory_order_release);
}

// Returns copies of the shared pointers, so the caller can use the watches without the table's
// lock. One removed in the meantime stays alive and may still be told of this datagram.
std::vector<std::shared_ptr<EndpointWatch>> DatagramTap::Find(const sockaddr* address,
                                                               socklen_t length) {
  if (Empty()) return {};
  const std::string key = EndpointKey(address, length);
  if (key.empty()) return {};
  std::lock_guard<std::mutex> lock(table().mutex);
  const auto it = table().entries.find(key);
  return it == table().entries.end() ? std::vector<std::shared_ptr<EndpointWatch>>{}
                                     : it->second;
}

}  // namespace fchost

// The process's own send and receive calls. Each forwards to the next
// definition (the C library's, or a sanitizer's in front of it) and reports
// the datagram to the tap. A connected socket's peer comes from the socket.
namespace {

using fchost::DatagramTap;

// Calling the function by its plain name would come back to the wrapper here; `RTLD_NEXT` looks
// past this definition. Each wrapper keeps the result in a static, so the lookup is made once.
template <typename Fn>
Fn Next(const char* name) {
  return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

// The bytes of a message's buffers, for a message spread over several.
std::vector<unsigned char> Gather(const msghdr* message, std::size_t got) {
  std::vector<unsigned char> bytes;
  for (std::size_t i = 0; i < message->msg_iovlen && bytes.size() < got; ++i) {
    const auto* base = static_cast<const unsigned char*>(message->msg_iov[i].iov_base);
    // The last buffer may be only partly filled: with 5 bytes in two buffers of 4, this takes 4
    // and then 1.
    const std::size_t take = std::min(message->msg_iov[i].iov_len, got - bytes.size());
    bytes.insert(bytes.end(), base, base + take);
  }
  return bytes;
}

// `error`: the send failed with it (0: it went out); `bytes`, what went.
// Keeps errno.
void Sent(int fd, const sockaddr* to, socklen_t length, int error,
          const void* bytes = nullptr, std::size_t size = 0) {
  if (DatagramTap::Instance().Empty()) return;
  const int saved = errno;
  sockaddr_storage peer{};
  if (to == nullptr) {
    // Hides the `size` parameter inside this block only; the message's length is still what
    // `MessageId` gets below.
    socklen_t size = sizeof(peer);
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) != 0) {
      errno = saved;
      return;
    }
    to = reinterpret_cast<const sockaddr*>(&peer);
    length = size;
  }
  for (const auto& watch : DatagramTap::Instance().Find(to, length)) {
    if (error == 0) {
      watch->CountSend(fchost::MessageId(static_cast<const unsigned char*>(bytes), size));
    } else {
      watch->SendFailed(error);
    }
  }
  errno = saved;
}

// Without a sender's address the peer is asked of the socket; if that fails, the bytes go
// unreported.
void Received(int fd, const void* bytes, ssize_t got, const sockaddr* from, socklen_t length) {
  if (got <= 0 || DatagramTap::Instance().Empty()) return;
  // The caller's errno stays as its call left it.
  struct KeepErrno {
    int saved = errno;
    ~KeepErrno() { errno = saved; }
  } keep;
  sockaddr_storage peer{};
  if (from == nullptr || length == 0) {
    socklen_t size = sizeof(peer);
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) != 0) return;
    from = reinterpret_cast<const sockaddr*>(&peer);
    length = size;
  }
  const auto watches = DatagramTap::Instance().Find(from, length);
  if (watches.empty()) return;
  const auto* data = static_cast<const unsigned char*>(bytes);
  const auto size = static_cast<std::size_t>(got);
  int type = 0;
  socklen_t typeLength = sizeof(type);
  // Stream reads do not follow message boundaries and go through each watch's reassembly. A
  // datagram is a whole message, so it is parsed once for all watches.
  if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &typeLength) == 0 && type == SOCK_STREAM) {
    for (const auto& watch : watches) watch->TakeStream(data, size);
    return;
  }
  const fchost::AnswerSummary answer = fchost::SummarizeAnswer(data, size);
  for (const auto& watch : watches) watch->Take(answer, size);
}

}  // namespace

extern "C" {

ssize_t sendto(int fd, const void* buffer, size_t length, int flags, const sockaddr* to,
               socklen_t toLength) {
  static const auto next =
      Next<ssize_t (*)(int, const void*, size_t, int, const sockaddr*, socklen_t)>("sendto");
  const ssize_t sent = next(fd, buffer, length, flags, to, toLength);
  Sent(fd, to, toLength, sent >= 0 ? 0 : errno, buffer, sent >= 0 ? length : 0);
  return sent;
}

// The null address makes `Sent` look up the connected peer.
ssize_t send(int fd, const void* buffer, size_t length, int flags) {
  static const auto next = Next<ssize_t (*)(int, const void*, size_t, int)>("send");
  const ssize_t sent = next(fd, buffer, length, flags);
  Sent(fd, nullptr, 0, sent >= 0 ? 0 : errno, buffer, sent >= 0 ? length : 0);
  return sent;
}

ssize_t sendmsg(int fd, const msghdr* message, int flags) {
  static const auto next = Next<ssize_t (*)(int, const msghdr*, int)>("sendmsg");
  const ssize_t sent = next(fd, message, flags);
  const int error = sent >= 0 ? 0 : errno;
  // The buffers are copied only while something is watched, which spares other traffic the cost.
  const std::vector<unsigned char> bytes =
      sent > 0 && !DatagramTap::Instance().Empty() ? Gather(message, static_cast<std::size_t>(sent))
                                                   : std::vector<unsigned char>{};
  Sent(fd, static_cast<const sockaddr*>(message->msg_name), message->msg_namelen, error,
       bytes.data(), bytes.size());
  return sent;
}

int sendmmsg(int fd, mmsghdr* messages, unsigned int count, int flags) {
  static const auto next = Next<int (*)(int, mmsghdr*, unsigned int, int)>("sendmmsg");
  const int sent = next(fd, messages, count, flags);
  const int error = errno;
  // Only the first `sent` messages went out, and each is reported to its own destination. A batch
  // that stops partway returns a count, so no failure is reported for the rest.
  for (int i = 0; i < sent; ++i) {
    const std::vector<unsigned char> bytes = DatagramTap::Instance().Empty()
                                                 ? std::vector<unsigned char>{}
                                                 : Gather(&messages[i].msg_hdr, messages[i].msg_len);
    Sent(fd, static_cast<const sockaddr*>(messages[i].msg_hdr.msg_name),
         messages[i].msg_hdr.msg_namelen, 0, bytes.data(), bytes.size());
  }
  // The reporting above may disturb errno; the caller, and the failure report below, need the
  // value the send left.
  errno = error;
  // The first message failed: errno is its reason.
  if (sent < 0 && count > 0) {
    Sent(fd, static_cast<const sockaddr*>(messages[0].msg_hdr.msg_name),
         messages[0].msg_hdr.msg_namelen, errno);
  }
  return sent;
}

ssize_t recvfrom(int fd, void* buffer, size_t length, int flags, sockaddr* from,
                 socklen_t* fromLength) {
  static const auto next =
      Next<ssize_t (*)(int, void*, size_t, int, sockaddr*, socklen_t*)>("recvfrom");
  const ssize_t got = next(fd, buffer, length, flags, from, fromLength);
  // A peek leaves the data queued, so counting it would count the same answer again when it is
  // really read.
  if (!(flags & MSG_PEEK)) {
    Received(fd, buffer, got, from, fromLength != nullptr ? *fromLength : 0);
  }
  return got;
}

ssize_t recv(int fd, void* buffer, size_t length, int flags) {
  static const auto next = Next<ssize_t (*)(int, void*, size_t, int)>("recv");
  const ssize_t got = next(fd, buffer, length, flags);
  if (!(flags & MSG_PEEK)) Received(fd, buffer, got, nullptr, 0);
  return got;
}

ssize_t recvmsg(int fd, msghdr* message, int flags) {
  static const auto next = Next<ssize_t (*)(int, msghdr*, int)>("recvmsg");
  const ssize_t got = next(fd, message, flags);
  // The error queue gives back what this process sent, no answer.
  if (got > 0 && !(flags & (MSG_PEEK | MSG_ERRQUEUE)) && !DatagramTap::Instance().Empty()) {
    // Joins the scattered buffers, because the parser needs the message in one piece.
    const std::vector<unsigned char> bytes = Gather(message, static_cast<std::size_t>(got));
    Received(fd, bytes.data(), static_cast<ssize_t>(bytes.size()),
             static_cast<const sockaddr*>(message->msg_name), message->msg_namelen);
  }
  return got;
}

// The plug-in's exchange engine takes its answers in batches.
int recvmmsg(int fd, mmsghdr* messages, unsigned int count, int flags, timespec* timeout) {
  static const auto next =
      Next<int (*)(int, mmsghdr*, unsigned int, int, timespec*)>("recvmmsg");
  const int got = next(fd, messages, count, flags, timeout);
  if (got <= 0 || (flags & (MSG_PEEK | MSG_ERRQUEUE)) || DatagramTap::Instance().Empty()) {
    return got;
  }
  // Each message has its own length and sender, so one batch may feed the watches of several
  // endpoints.
  for (int i = 0; i < got; ++i) {
    msghdr* message = &messages[i].msg_hdr;
    const std::vector<unsigned char> bytes = Gather(message, messages[i].msg_len);
    Received(fd, bytes.data(), static_cast<ssize_t>(bytes.size()),
             static_cast<const sockaddr*>(message->msg_name), message->msg_namelen);
  }
  return got;
}

}  // extern "C"
