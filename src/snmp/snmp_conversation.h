#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "snmp/exchange_conversation.h"
#include "snmp/request_shape.h"
#include "snmp/snmp_library.h"

namespace fc {

// Where and how a walk's requests go, as a session's settings say: the
// peer, the community, the wait per attempt and the resends after it.
struct WalkTarget {
  UdpPeer peer;
  std::string community;
  std::chrono::microseconds timeout = std::chrono::seconds(10);
  int retries = 1;
};

// How a walk ended.
struct WalkOutcome {
  enum class End {
    kClean,         // an exception, or a name outside the subtree
    kAbandoned,     // a variable without a usable name, or no request to be made
    kNotAdvancing,  // a name that does not follow the one before
    kFailed,        // see `status` and `errstat`
  };
  End end = End::kClean;
  // kFailed: what the library's synchronous call would have returned
  // (STAT_TIMEOUT after the retries, STAT_ERROR when a request could not be
  // built, STAT_SUCCESS for an answer with an error status or no
  // variables), and the answer's error status, -1 without an answer.
  int status = STAT_SUCCESS;
  long errstat = -1;
  // The max-repetitions of each request answered after tooBig made it
  // smaller, in order: one line each for the caller to write.
  std::vector<long> lowered;
};

// An SNMPv2c GetBulk walk of the subtree `root`, as a conversation of the
// exchange engine. Each request asks, in `shape`, for what follows the last
// name walked (the root at first); an answer of tooBig to a request whose
// variable repeats is asked again with the smaller size RepetitionsAfter
// gives. The library builds every request (snmp_build) and parses every
// answer (snmp_parse), under LibraryLock; an answer that does not parse, is
// no Response of the request's id, or carries another community is not
// taken, and the request waits on. The variables are judged as
// ClassifyVariable says; `visit` sees each one inside the subtree, in
// order, on the engine's thread. Read outcome() once Run has returned.
class SnmpWalkConversation : public Conversation {
 public:
  using Visit = std::function<void(const netsnmp_variable_list&)>;

  SnmpWalkConversation(WalkTarget target, std::vector<oid> root, RequestShape shape, Visit visit);
  SnmpWalkConversation(const SnmpWalkConversation&) = delete;
  SnmpWalkConversation& operator=(const SnmpWalkConversation&) = delete;

  NextRequest Begin() override;
  AnswerStep OnAnswer(const unsigned char* bytes, std::size_t length) override;
  NextRequest OnTimeout() override;

  const WalkOutcome& outcome() const { return outcome_; }

 private:
  NextRequest Ask();
  NextRequest End(WalkOutcome::End end, int status = STAT_SUCCESS, long errstat = -1);
  NextRequest Walk(const netsnmp_pdu& response);

  WalkTarget target_;
  netsnmp_session session_;  // the settings that building and parsing read
  std::vector<oid> root_;
  std::vector<oid> last_;
  RequestShape shape_;
  Visit visit_;
  ExchangeRequest inFlight_;  // kept for its resends
  int retriesLeft_ = 0;
  bool lowering_ = false;  // the request in flight was made smaller after tooBig
  WalkOutcome outcome_;
};

}  // namespace fc
