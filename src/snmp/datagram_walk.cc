// A cycle's walk of a datagram peer, carried by the process's exchange
// engine: the codec builds and reads every message (SNMPv2c's without the
// library, others with it), the
// walk's steps are the client's, and they run on the engine's thread while
// the cycle's thread waits in Run. Nothing here writes a line: the lines
// wait in the walk state for the cycle's own thread.
#include <cerrno>
#include <optional>
#include <string>

#include "snmp/engine/exchange_engine.h"
#include "snmp/library_lock.h"
#include "snmp/snmp_answer_check.h"
#include "snmp/snmp_v3_discovery.h"
#include "snmp/subtree_walk.h"

namespace fc {
namespace {

// The engine's request for the codec's `message`; its peer and time-out are
// the walk's, set once.
void FillRequest(const MessageCodec::Message& message, ExchangeRequest& request) {
  request.bytes = message.bytes;
  request.id = message.id;
}

// A send that failed for want of a socket (the process or the machine is out
// of descriptors) is no fault of the peer's. Any other failure of a send
// (ENOBUFS, ENOMEM, a refused route) is the walk's, as the library's
// synchronous call reports a failed send.
bool NoSocket(int error) { return error == EMFILE || error == ENFILE; }

}  // namespace

// The engine calls the conversation's Begin, OnAnswer and OnTimeout with no
// lock of the library's held: it never takes it (exchange_engine.h). Their
// REQUIRES(!snmpLibraryMutex) is not checked at those calls, which the
// analysis does not follow through the interface.
class SnmpClient::State::DatagramWalk : public Conversation {
 public:
  DatagramWalk(State& state, const Cycle& cycle, const UdpPeer& peer, MessageCodec& codec)
      : state_(state), cycle_(cycle), codec_(codec), retries_(cycle.settings.retries) {
    request_.peer = peer;
    request_.timeout = std::chrono::microseconds(cycle.settings.timeout);
    request_.community = ExpectedCommunity(cycle.settings);
  }

  NextRequest Begin() override REQUIRES(!snmpLibraryMutex) {
    if (!codec_.NeedsEngine()) return Ask();
    probing_ = true;
    return Send(codec_.Encode(EngineProbePdu(), &message_));
  }

  AnswerStep OnAnswer(const unsigned char* bytes, std::size_t length) override
      REQUIRES(!snmpLibraryMutex) {
    PduHandle response;
    std::optional<InPlaceResponse> inPlace;
    const MessageCodec::Answer answer = codec_.Decode(bytes, length, &response, &inPlace);
    // What the library logged while it read, for the cycle's thread.
    state_.lines_.TakeLibraryLog();
    switch (answer) {
      case MessageCodec::Answer::kDropped:
        return AnswerStep::NotMine();
      case MessageCodec::Answer::kResend:
        // The agent's clock, which the codec now holds, is not the one the
        // request carried: sent again at once, as a session does.
        return Resend();
      case MessageCodec::Answer::kFailed:
        return Failed(STAT_ERROR);
      case MessageCodec::Answer::kResponse:
        break;
    }
    if (probing_) {
      probing_ = false;
      return Ask();
    }
    state_.response_ = std::move(response);
    const Step step = inPlace ? state_.TakeResponse(ResponseView(*inPlace), cycle_)
                              : state_.TakeAnswer(STAT_SUCCESS, cycle_);
    switch (step) {
      case Step::kAsk:
        return Ask();
      case Step::kClean:
        return Over(WalkEnd::kClean);
      case Step::kAbandoned:
        break;
    }
    return Over(WalkEnd::kAbandoned);
  }

  NextRequest OnTimeout() override REQUIRES(!snmpLibraryMutex) {
    // In the bulk shape a cycle's first retry asks for one repetition
    // (bulk_size.h).
    if (!probing_ && attempts_ < retries_ && state_.bulkSize_.Probe(state_.waitSince_)) {
      ++attempts_;
      const std::optional<bool> built = Build();
      if (!built) return Over(WalkEnd::kAbandoned);
      if (!*built) return Failed(STAT_ERROR);
      return Request();
    }
    return Retry(STAT_TIMEOUT);
  }

  WalkEnd end() const { return end_; }

 private:
  // The next request into message_: from the codec's template where it
  // covers it, else with the library; nothing when no PDU can be made.
  std::optional<bool> Build() REQUIRES(!snmpLibraryMutex) {
    const BulkRequest ask = state_.NextAsk();
    if (codec_.EncodeFromTemplate(ask, &message_)) return true;
    if (!state_.BuildRequest(ask)) return std::nullopt;
    return codec_.Encode(std::move(state_.request_), &message_);
  }

  NextRequest Ask() REQUIRES(!snmpLibraryMutex) {
    const std::optional<bool> built = Build();
    if (!built) return Over(WalkEnd::kAbandoned);
    return Send(*built);
  }

  // A fresh request, `built` or not; the tries start again.
  NextRequest Send(bool built) REQUIRES(!snmpLibraryMutex) {
    if (!built) return Failed(STAT_ERROR);
    attempts_ = 0;
    return Request();
  }

  // The request again while tries remain, else the walk fails with `status`.
  NextRequest Retry(int status) REQUIRES(!snmpLibraryMutex) {
    if (attempts_ >= retries_) return Failed(status);
    ++attempts_;
    if (!codec_.Reencode(&message_)) return Failed(STAT_ERROR);
    return Request();
  }

  // After a report that the agent's clock moved: as a session does, the
  // request goes again while its sends so far are no more than its
  // retries, so that it goes once more even without retries.
  NextRequest Resend() REQUIRES(!snmpLibraryMutex) {
    if (attempts_ > retries_) return Failed(STAT_ERROR);
    ++attempts_;
    if (!codec_.Reencode(&message_)) return Failed(STAT_ERROR);
    return Request();
  }

  NextRequest Request() {
    state_.lines_.TakeLibraryLog();
    FillRequest(message_, request_);
    return request_;
  }

  NextRequest Failed(int status) REQUIRES(!snmpLibraryMutex) {
    if (probing_) {
      // As engine discovery over a session ends: no walk has begun.
      state_.WalkFailed(cycle_.request.peer, status, -1);
      return Over(WalkEnd::kNotStarted);
    }
    state_.response_.reset();
    state_.TakeAnswer(status, cycle_);
    return Over(WalkEnd::kAbandoned);
  }

  NextRequest Over(WalkEnd end) {
    state_.lines_.TakeLibraryLog();
    end_ = end;
    return std::nullopt;
  }

  State& state_;
  const Cycle& cycle_;
  MessageCodec& codec_;
  const int retries_;
  ExchangeRequest request_;
  MessageCodec::Message message_;
  int attempts_ = 0;
  bool probing_ = false;
  WalkEnd end_ = WalkEnd::kAbandoned;
};

WalkEnd SnmpClient::State::WalkDatagrams(const Cycle& cycle, const PeerAddress& address) {
  const std::optional<UdpPeer> peer =
      DatagramAddress(&cycle.settings, address, "snmpbulkwalk", lines_);
  if (!peer) return WalkEnd::kNotStarted;
  if (!BeginWalk(cycle)) return WalkEnd::kNotStarted;
  MessageCodec& codec = CodecFor(cycle.settings, cycle.request);
  DatagramWalk walk(*this, cycle, *peer, codec);
  const ConversationEnd end = ExchangeEngine::For(this).Run(walk, cycle.stop.exchange());
  switch (end.reason) {
    case ConversationEnd::Reason::kOver:
      return walk.end();
    case ConversationEnd::Reason::kStopped:
      return WalkEnd::kAbandoned;
    case ConversationEnd::Reason::kFailed:
      break;
  }
  // Said as the library says it of a session it cannot open.
  if (NoSocket(end.error)) {
    ReportOpenFailure(&cycle.settings, "snmpbulkwalk", SNMPERR_NO_SOCKET, end.error, lines_);
    return WalkEnd::kNotStarted;
  }
  WalkFailed(cycle.request.peer, STAT_ERROR, -1);
  return WalkEnd::kAbandoned;
}

}  // namespace fc
