/*
 * Learns the request size for one agent over successive cycles. Begin sets the size a cycle starts
 * with; during the walk RetrySmaller, Probe, Answered and TimedOut move trying_, and EndClean or
 * EndFailed settles what later cycles use. size_, ceiling_, the clean count and the failures
 * outlast a cycle, while the suspect and the troubled mark belong to one. A time-out is only noted
 * during the walk, and Judge weighs it at the end against the sizes the agent answered meanwhile.
 */
#include "snmp/bulk_size.h"

#include <algorithm>
#include <cstring>

namespace fc {

std::string SizeChangeLine(const SizeChange& change, const std::string& peer) {
  const char* what = "tooBig from ";
  // Both causes that lower the size share this wording, so kTimeout replaces only the first part.
  const char* how = ", max-repetitions lowered to ";
  if (change.cause == SizeChange::Cause::kTimeout) {
    what = "timeout from ";
  } else if (change.cause == SizeChange::Cause::kClean) {
    what = "clean cycles from ";
    how = ", max-repetitions raised to ";
  } else if (change.cause == SizeChange::Cause::kRecovered) {
    what = "clean cycle after timeouts from ";
    how = ", max-repetitions raised to ";
  }
  return "feedercabinet: SNMP " + std::string(what) + peer + how + std::to_string(change.size) +
         "\n";
}

std::string AgentOf(const netsnmp_session& session) {
  std::string key;
  // Each string follows its length, so neighbouring fields cannot run together: "ab" and "c" give
  // "2:ab1:c", "a" and "bc" give "1:a2:bc".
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
  // Assigning a fresh object also drops the failures and the clean count, so nothing learned from
  // one agent or shape is applied to another.
  if (!begun_ || shape.nonRepeaters != shape_.nonRepeaters ||
      shape.maxRepetitions != shape_.maxRepetitions || agent != agent_) {
    *this = BulkSize();
    begun_ = true;
    shape_ = shape;
    agent_ = agent;
    size_ = shape.maxRepetitions;
    ceiling_ = size_;
  }
  // A suspect left by a cycle that reached neither EndClean nor EndFailed is dropped here
  // unjudged.
  trying_ = size_;
  probedFrom_ = 0;
  onProbe_ = false;
  suspect_.reset();
  troubled_ = false;
  return trying_;
}

std::optional<BulkSize::Time> BulkSize::SuspectSince() const {
  if (!suspect_) return std::nullopt;
  return suspect_->since;
}

bool BulkSize::RetrySmaller(long errstat, Time now) {
  const long smaller = RepetitionsAfter({shape_.nonRepeaters, trying_}, errstat);
  if (smaller == 0) return false;
  // Recorded before trying_ changes, so the failure names the size that was refused.
  Fail(trying_, now);
  trying_ = smaller;
  troubled_ = true;
  return true;
}

bool BulkSize::Probe(Time waitSince) {
  // One a cycle: a cycle's first time-out makes the suspect, its last fails it.
  if (!Adapts() || trying_ <= 1 || suspect_) return false;
  // Holds the size to return to, and being nonzero marks the probe as in flight.
  probedFrom_ = trying_;
  if (!suspect_) suspect_ = Suspect{trying_, waitSince};
  trying_ = 1;
  troubled_ = true;
  return true;
}

std::optional<SizeChange> BulkSize::Answered() {
  if (!Adapts()) return std::nullopt;
  onProbe_ = probedFrom_ != 0;
  if (onProbe_) {
    // On at the size; the cycle's end judges.
    trying_ = probedFrom_;
    probedFrom_ = 0;
    return std::nullopt;
  }
  // trying_ is below size_ here only after RetrySmaller. If 40 and 20 were too big and 10
  // answered, size_ and ceiling_ both become 10, and recovery from time-outs cannot climb past
  // that.
  if (trying_ >= size_) return std::nullopt;
  size_ = trying_;
  ceiling_ = trying_;
  clean_ = 0;
  return SizeChange{SizeChange::Cause::kTooBig, size_};
}

void BulkSize::TimedOut(Time waitSince) {
  if (!Adapts()) return;
  troubled_ = true;
  // When the probe itself times out, the size it stood in for is the one in question, not 1.
  const long asked = probedFrom_ != 0 ? probedFrom_ : trying_;
  probedFrom_ = 0;
  trying_ = asked;
  // A suspect set by Probe stays, so the judged span starts at the cycle's first timed-out wait.
  if (!suspect_) suspect_ = Suspect{asked, waitSince};
}

std::optional<SizeChange> BulkSize::Judge(Time now, const std::vector<long>& meanwhile) {
  if (!suspect_) return std::nullopt;
  const long asked = suspect_->asked;
  suspect_.reset();
  long smaller = 0;
  for (const long size : meanwhile) {
    // The agent sent an answer as large as this one would be, or larger:
    // the time-out was a loss, not the size.
    if (size >= asked) return std::nullopt;
    smaller = std::max(smaller, size);
  }
  // No answer of any size points to an outage, so nothing is recorded against the size.
  if (smaller == 0) return std::nullopt;
  // For 40 asked, an answer at 10 gives 20, while an answer at 30 gives 30.
  const long lowered = std::max(asked / 2, smaller);
  Fail(asked, now);
  clean_ = 0;
  // Asked for within a run of tooBig answers: the larger sizes are out.
  if (asked < size_) ceiling_ = std::min(ceiling_, asked);
  // A run of tooBig answers after the time-out may already have brought size_ this low; the
  // failure still counts in Barred.
  if (lowered >= size_) return std::nullopt;
  size_ = lowered;
  trying_ = size_;
  return SizeChange{SizeChange::Cause::kTimeout, size_};
}

std::optional<SizeChange> BulkSize::EndClean(Time now, const std::vector<long>& meanwhile) {
  if (!Adapts()) return std::nullopt;
  // A walk that the probe's answer ended never asked at the size again:
  // nothing says the size was at fault.
  if (onProbe_) suspect_.reset();
  // Judged before the clean count is touched. When the size is not blamed, troubled_ still keeps
  // this cycle from counting as clean.
  if (const std::optional<SizeChange> lowered = Judge(now, meanwhile)) return lowered;
  if (troubled_) {
    clean_ = 0;
    return std::nullopt;
  }
  if (size_ < ceiling_) {
    // The agent answers again: straight back up, to the largest step not
    // barred.
    if (clean_ < kRecoveryCycles) ++clean_;
    if (clean_ < kRecoveryCycles) return std::nullopt;
    // With ceiling_ 40 and size_ 10 this tries 40, then 20.
    for (long target = ceiling_; target > size_; target /= 2) {
      if (Barred(size_, target, now)) continue;
      size_ = target;
      trying_ = size_;
      clean_ = 0;
      return SizeChange{SizeChange::Cause::kRecovered, size_};
    }
    // clean_ stays full, so the next clean cycle tries again.
    return std::nullopt;
  }
  if (size_ >= shape_.maxRepetitions) {
    clean_ = 0;
    return std::nullopt;
  }
  if (clean_ < kCleanCycles) ++clean_;
  if (clean_ < kCleanCycles) return std::nullopt;
  // With 50 configured, 20 goes to 40 and 30 goes straight to 50; comparing with the half keeps
  // the doubled size within the configured one.
  const long target = size_ > shape_.maxRepetitions / 2 ? shape_.maxRepetitions : size_ * 2;
  // The count stays full, so growth comes with the first clean cycle after
  // the failures age out.
  if (Barred(size_, target, now)) return std::nullopt;
  size_ = target;
  ceiling_ = size_;
  trying_ = size_;
  clean_ = 0;
  return SizeChange{SizeChange::Cause::kClean, size_};
}

std::optional<SizeChange> BulkSize::EndFailed(Time now, const std::vector<long>& meanwhile) {
  // A failed cycle breaks the run of clean ones, whatever Judge finds.
  clean_ = 0;
  if (!Adapts()) return std::nullopt;
  return Judge(now, meanwhile);
}

void BulkSize::Fail(long size, Time now) {
  // Old failures are removed only when a new one arrives, which is why Barred checks the age
  // again.
  failures_.erase(std::remove_if(failures_.begin(), failures_.end(),
                                 [now](const Failure& f) { return now - f.when >= kMemory; }),
                  failures_.end());
  failures_.push_back({size, now});
}

bool BulkSize::Barred(long from, long to, Time now) const {
  for (const Failure& failure : failures_) {
    if (failure.size <= from || failure.size > to || now - failure.when >= kMemory) continue;
    // Only repeats of the same size count: one failure at 20 and one at 40 bar nothing, but two at
    // 20 bar a move from 10 to 20 or to 40.
    const auto again = std::count_if(failures_.begin(), failures_.end(), [&](const Failure& f) {
      return f.size == failure.size && now - f.when < kMemory;
    });
    if (again >= 2) return true;
  }
  return false;
}

}  // namespace fc
