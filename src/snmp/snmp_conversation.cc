/*
 * Runs a subtree walk as a chain of GetBulk requests in which each answer decides the next one.
 * Begin asks from the root, OnAnswer parses and filters what comes, and Walk passes the variables
 * to the visitor and asks again from the last name, until End returns no request. The name, size
 * and request in flight persist between calls, so Begin has to come first. The visitor runs after
 * the library lock is released.
 */
#include "snmp/snmp_conversation.h"
#include "snmp/snmp_client.h"

#include <cstdlib>
#include <memory>
#include <utility>

#include "snmp/snmp_answer_check.h"
#include "snmp/snmp_walk.h"

namespace fc {
namespace {

// The library grows the buffer when a request needs more.
constexpr std::size_t kBuildSpace = 2048;

struct Freer {
  void operator()(u_char* bytes) const { std::free(bytes); }
};

// The encoded `pdu` into `bytes`, as the library's own send does; false
// when it cannot be built.
bool Build(netsnmp_session& session, netsnmp_pdu& pdu, std::vector<unsigned char>& bytes) {
  u_char* raw = static_cast<u_char*>(std::malloc(kBuildSpace));
  if (raw == nullptr) return false;
  size_t size = kBuildSpace;
  size_t offset = 0;
  const LibraryLock lock;
  int result = 0;
  const u_char* start = nullptr;
  size_t length = 0;
  // Reverse encoding fills the buffer from its end (and may move it).
  if ((pdu.flags & UCD_MSG_FLAG_FORWARD_ENCODE) == 0) {
    result = snmp_build(&raw, &size, &offset, &session, &pdu);
    // The message is the last `offset` bytes of the buffer: with size 2048 and offset 60 it starts
    // at raw + 1988. Both are read after the build, which may change them.
    start = raw + size - offset;
    length = offset;
  } else {
    length = size;
    result = snmp_build(&raw, &length, &offset, &session, &pdu);
    start = raw;
    length = offset;
  }
  // Owned only now, because the build may replace `raw`; an earlier owner would free the old
  // pointer.
  const std::unique_ptr<u_char, Freer> owned(raw);
  if (result != 0 || raw == nullptr) return false;
  bytes.assign(start, start + length);
  return true;
}

}  // namespace

SnmpWalkConversation::SnmpWalkConversation(WalkTarget target, std::vector<oid> root,
                                           RequestShape shape, Visit visit)
    : target_(std::move(target)), root_(std::move(root)), shape_(shape), visit_(std::move(visit)) {
  InitSessionDefaults(&session_);
  session_.version = SNMP_VERSION_2c;
  // Points into target_'s string without a copy, so that string must stay unchanged while session_
  // is used.
  session_.community = reinterpret_cast<u_char*>(target_.community.data());
  session_.community_len = target_.community.size();
}

NextRequest SnmpWalkConversation::Begin() {
  // shape_ is not reset: a size lowered earlier carries over.
  outcome_ = {};
  lowering_ = false;
  if (root_.empty() || root_.size() > kMaxWalkOidLen) return End(WalkOutcome::End::kAbandoned);
  last_ = root_;
  return Ask();
}

NextRequest SnmpWalkConversation::Ask() {
  PduHandle request = NewPdu(SNMP_MSG_GETBULK);
  if (!request) return End(WalkOutcome::End::kAbandoned);
  // The library's send fills the version in from its session; its build does not.
  request->version = SNMP_VERSION_2c;
  request->non_repeaters = shape_.nonRepeaters;
  request->max_repetitions = shape_.maxRepetitions;
  if (snmp_add_null_var(request.get(), last_.data(), last_.size()) == nullptr) {
    return End(WalkOutcome::End::kAbandoned);
  }
  inFlight_.peer = target_.peer;
  inFlight_.timeout = target_.timeout;
  if (!Build(session_, *request, inFlight_.bytes)) {
    return End(WalkOutcome::End::kFailed, STAT_ERROR);
  }
  inFlight_.id = request->reqid;
  // Every new request, a lowered one too, gets the full count; retries of 1 allow two sends.
  retriesLeft_ = target_.retries;
  return inFlight_;
}

AnswerStep SnmpWalkConversation::OnAnswer(const unsigned char* bytes, std::size_t length) {
  // Allocated as the library allocates the PDUs it parses into.
  PduHandle response(static_cast<netsnmp_pdu*>(std::calloc(1, sizeof(netsnmp_pdu))));
  if (!response) return AnswerStep::NotMine();
  int parsed = 0;
  {
    const LibraryLock lock;
    // The library reads the bytes only; its parse of SNMPv2c needs no open session.
    parsed = snmp_parse(nullptr, &session_, response.get(), const_cast<u_char*>(bytes), length);
  }
  // A request made smaller has a newly drawn id, so a late answer to the larger one is normally
  // refused here.
  if (parsed != 0 || response->command != SNMP_MSG_RESPONSE || response->reqid != inFlight_.id ||
      AnswerWithCommunity(&session_, response.get(), SNMPERR_SUCCESS) != 1) {
    return AnswerStep::NotMine();
  }
  const long smaller = RepetitionsAfter(shape_, response->errstat);
  if (smaller > 0) {
    // The same name again, smaller.
    shape_.maxRepetitions = smaller;
    lowering_ = true;
    return Ask();
  }
  // A tooBig at one repetition ends here too. An answer without variables must not reach Walk,
  // which would ask for the same name again.
  if (response->errstat != SNMP_ERR_NOERROR || response->variables == nullptr) {
    return End(WalkOutcome::End::kFailed, STAT_SUCCESS, response->errstat);
  }
  if (lowering_) {
    // Only the size that worked is recorded: 100, then 50, then 25 answered adds just 25.
    outcome_.lowered.push_back(shape_.maxRepetitions);
    lowering_ = false;
  }
  return Walk(*response);
}

NextRequest SnmpWalkConversation::Walk(const netsnmp_pdu& response) {
  for (const netsnmp_variable_list* var = response.variables; var != nullptr;
       var = var->next_variable) {
    switch (ClassifyVariable(var->name, var->name_length, var->type, root_.data(), root_.size(),
                             last_.data(), last_.size())) {
      case WalkStep::kAbandon:
        return End(WalkOutcome::End::kAbandoned);
      case WalkStep::kNotAdvancing:
        return End(WalkOutcome::End::kNotAdvancing);
      case WalkStep::kEnd:
        return End(WalkOutcome::End::kClean);
      case WalkStep::kInside:
        break;
    }
    // Updated per variable, so that the next one, in this answer or the following, is judged
    // against its direct predecessor.
    last_.assign(var->name, var->name + var->name_length);
    visit_(*var);
  }
  return Ask();
}

NextRequest SnmpWalkConversation::OnTimeout() {
  if (retriesLeft_ > 0) {
    --retriesLeft_;
    // The same bytes and id again, so an answer to any attempt matches.
    return inFlight_;
  }
  return End(WalkOutcome::End::kFailed, STAT_TIMEOUT, -1);
}

NextRequest SnmpWalkConversation::End(WalkOutcome::End end, int status, long errstat) {
  outcome_.end = end;
  outcome_.status = status;
  outcome_.errstat = errstat;
  return std::nullopt;
}

}  // namespace fc
