#include "snmp/bulk_size.h"

#include <algorithm>
#include <cstring>

namespace fc {

std::string SizeChangeLine(const SizeChange& change, const std::string& peer) {
  const char* what = "tooBig from ";
  const char* how = ", max-repetitions lowered to ";
  if (change.cause == SizeChange::Cause::kTimeout) {
    what = "timeout from ";
  } else if (change.cause == SizeChange::Cause::kClean) {
    what = "clean cycles from ";
    how = ", max-repetitions raised to ";
  }
  return "feedercabinet: SNMP " + std::string(what) + peer + how + std::to_string(change.size) +
         "\n";
}

std::string AgentOf(const netsnmp_session& session) {
  std::string key;
  const auto text = [&key](const void* bytes, std::size_t length) {
    key += std::to_string(length) + ':';
    if (bytes != nullptr) key.append(static_cast<const char*>(bytes), length);
  };
  const char* peer = session.peername != nullptr ? session.peername : "";
  text(peer, std::strlen(peer));
  text(session.community, session.community != nullptr ? session.community_len : 0);
  text(session.securityName, session.securityName != nullptr ? session.securityNameLen : 0);
  key += std::to_string(session.version) + ' ' + std::to_string(session.timeout) + ' ' +
         std::to_string(session.retries);
  return key;
}

long BulkSize::Begin(const RequestShape& shape, const std::string& agent) {
  if (!begun_ || shape.nonRepeaters != shape_.nonRepeaters ||
      shape.maxRepetitions != shape_.maxRepetitions || agent != agent_) {
    *this = BulkSize();
    begun_ = true;
    shape_ = shape;
    agent_ = agent;
    size_ = shape.maxRepetitions;
  }
  trying_ = size_;
  troubled_ = false;
  return trying_;
}

bool BulkSize::RetrySmaller(long errstat, Time now) {
  const long smaller = RepetitionsAfter({shape_.nonRepeaters, trying_}, errstat);
  if (smaller == 0) return false;
  Fail(trying_, now);
  trying_ = smaller;
  troubled_ = true;
  return true;
}

std::optional<SizeChange> BulkSize::Answered() {
  if (!Adapts()) return std::nullopt;
  answered_ = answered_ == 0 ? trying_ : std::min(answered_, trying_);
  if (trying_ >= size_) return std::nullopt;
  size_ = trying_;
  clean_ = 0;
  return SizeChange{SizeChange::Cause::kTooBig, size_};
}

std::optional<SizeChange> BulkSize::TimedOut(Time now) {
  if (!Adapts()) return std::nullopt;
  troubled_ = true;
  clean_ = 0;
  if (trying_ <= 1 || (answered_ != 0 && trying_ <= answered_)) {
    // The size answered before: the agent, not the size, may have gone
    // silent. Only a second time-out here halves.
    answered_ = 0;
    return std::nullopt;
  }
  Fail(trying_, now);
  size_ = trying_ / 2;
  trying_ = size_;
  return SizeChange{SizeChange::Cause::kTimeout, size_};
}

std::optional<SizeChange> BulkSize::EndClean(Time now) {
  if (!Adapts()) return std::nullopt;
  if (troubled_ || size_ >= shape_.maxRepetitions) {
    clean_ = 0;
    return std::nullopt;
  }
  if (clean_ < kCleanCycles) ++clean_;
  if (clean_ < kCleanCycles) return std::nullopt;
  const long target = size_ > shape_.maxRepetitions / 2 ? shape_.maxRepetitions : size_ * 2;
  // The count stays full, so growth comes with the first clean cycle after
  // the failures age out.
  if (Barred(size_, target, now)) return std::nullopt;
  size_ = target;
  trying_ = size_;
  clean_ = 0;
  return SizeChange{SizeChange::Cause::kClean, size_};
}

void BulkSize::EndFailed() { clean_ = 0; }

void BulkSize::Fail(long size, Time now) {
  failures_.erase(std::remove_if(failures_.begin(), failures_.end(),
                                 [now](const Failure& f) { return now - f.when >= kMemory; }),
                  failures_.end());
  failures_.push_back({size, now});
}

bool BulkSize::Barred(long from, long to, Time now) const {
  for (const Failure& failure : failures_) {
    if (failure.size <= from || failure.size > to || now - failure.when >= kMemory) continue;
    const auto again = std::count_if(failures_.begin(), failures_.end(), [&](const Failure& f) {
      return f.size == failure.size && now - f.when < kMemory;
    });
    if (again >= 2) return true;
  }
  return false;
}

}  // namespace fc
