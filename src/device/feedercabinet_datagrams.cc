// A cycle's walk of a datagram peer, carried by the process's exchange
// engine: the library builds and reads every message (MessageCodec), the
// walk's steps are the device's own, and they run on the engine's thread
// while the cycle's thread waits in Run.
#include <string>

#include "device/feedercabinet.h"

// Its steps run inside the cycle's gate, on the engine's thread while the
// cycle's thread waits in Run: the analysis cannot follow the gate there.
class feedercabinet::DatagramWalk : public fc::Conversation {
 public:
  DatagramWalk(feedercabinet& device, const WalkInput& input, const fc::UdpPeer& peer,
               feedercabinet_Data_t& record, bool& stored)
      : device_(device),
        input_(input),
        codec_(input.settings),
        record_(record),
        stored_(stored),
        retries_(input.settings.retries) {
    request_.peer = peer;
    request_.timeout = std::chrono::microseconds(input.settings.timeout);
  }

  fc::NextRequest Begin() override NO_THREAD_SAFETY_ANALYSIS {
    if (!codec_.NeedsEngine()) return Ask();
    probing_ = true;
    return Send(codec_.Encode(fc::EngineProbePdu(), &message_));
  }

  fc::AnswerStep OnAnswer(const unsigned char* bytes, std::size_t length) override NO_THREAD_SAFETY_ANALYSIS {
    fc::PduHandle response;
    switch (codec_.Decode(bytes, length, &response)) {
      case fc::MessageCodec::Answer::kDropped:
        return fc::AnswerStep::NotMine();
      case fc::MessageCodec::Answer::kResend:
        // The agent's clock moved: asked again at once, as one of the tries.
        return Retry(STAT_ERROR);
      case fc::MessageCodec::Answer::kFailed:
        return Failed(STAT_ERROR);
      case fc::MessageCodec::Answer::kResponse:
        break;
    }
    if (probing_) {
      probing_ = false;
      return Ask();
    }
    device_.responsePdu_ = std::move(response);
    switch (device_.TakeAnswer(STAT_SUCCESS, record_, stored_, input_.peer)) {
      case Step::kAsk:
        return Ask();
      case Step::kClean:
        return Over(WalkEnd::kClean);
      case Step::kAbandoned:
        break;
    }
    return Over(WalkEnd::kAbandoned);
  }

  fc::NextRequest OnTimeout() override NO_THREAD_SAFETY_ANALYSIS {
    // In the bulk shape a cycle's first retry asks for one repetition
    // (bulk_size.h).
    if (!probing_ && attempts_ < retries_ && device_.bulkSize_.Probe(device_.waitSince_)) {
      ++attempts_;
      if (!device_.BuildRequest()) return Over(WalkEnd::kAbandoned);
      if (!codec_.Encode(std::move(device_.requestPdu_), &message_)) return Failed(STAT_ERROR);
      return Request();
    }
    return Retry(STAT_TIMEOUT);
  }

  WalkEnd end() const { return end_; }

 private:
  fc::NextRequest Ask() NO_THREAD_SAFETY_ANALYSIS {
    if (!device_.BuildRequest()) return Over(WalkEnd::kAbandoned);
    return Send(codec_.Encode(std::move(device_.requestPdu_), &message_));
  }

  // A fresh request, `built` or not; the tries start again.
  fc::NextRequest Send(bool built) {
    if (!built) return Failed(STAT_ERROR);
    attempts_ = 0;
    return Request();
  }

  // The request again while tries remain, else the walk fails with `status`.
  fc::NextRequest Retry(int status) {
    if (attempts_ >= retries_) return Failed(status);
    ++attempts_;
    if (!codec_.Reencode(&message_)) return Failed(STAT_ERROR);
    return Request();
  }

  fc::NextRequest Request() {
    request_.bytes = message_.bytes;
    request_.id = message_.id;
    return request_;
  }

  fc::NextRequest Failed(int status) NO_THREAD_SAFETY_ANALYSIS {
    if (probing_) {
      // As engine discovery over a session ends: no walk has begun.
      device_.WalkFailed(input_.peer, status, -1);
      return Over(WalkEnd::kNotStarted);
    }
    device_.responsePdu_.reset();
    device_.TakeAnswer(status, record_, stored_, input_.peer);
    return Over(WalkEnd::kAbandoned);
  }

  fc::NextRequest Over(WalkEnd end) {
    end_ = end;
    return std::nullopt;
  }

  feedercabinet& device_;
  const WalkInput& input_;
  fc::MessageCodec codec_;
  feedercabinet_Data_t& record_;
  bool& stored_;
  const int retries_;
  fc::ExchangeRequest request_;
  fc::MessageCodec::Message message_;
  int attempts_ = 0;
  bool probing_ = false;
  WalkEnd end_ = WalkEnd::kAbandoned;
};

feedercabinet::WalkEnd feedercabinet::WalkDatagrams(const WalkInput& input,
                                                    const fc::PeerAddress& address,
                                                    feedercabinet_Data_t& record, bool& stored) {
  const std::optional<fc::UdpPeer> peer =
      fc::DatagramAddress(&input.settings, address, "snmpbulkwalk");
  if (!peer) return WalkEnd::kNotStarted;
  if (!BeginWalk(input, record)) return WalkEnd::kNotStarted;
  DatagramWalk walk(*this, input, *peer, record, stored);
  const fc::ConversationEnd end = fc::ExchangeEngine::For(this).Run(walk, stop_.exchange());
  switch (end.reason) {
    case fc::ConversationEnd::Reason::kOver:
      return walk.end();
    case fc::ConversationEnd::Reason::kStopped:
      return WalkEnd::kAbandoned;
    case fc::ConversationEnd::Reason::kFailed:
      break;
  }
  // No socket to send from is no fault of the peer's: said as the library
  // says it of a session it cannot open.
  if (fc::TransportError(end.error) == SNMPERR_NO_SOCKET) {
    fc::ReportOpenFailure(&input.settings, "snmpbulkwalk", SNMPERR_NO_SOCKET, end.error);
    return WalkEnd::kNotStarted;
  }
  WalkFailed(input.peer, STAT_ERROR, -1);
  return WalkEnd::kAbandoned;
}
