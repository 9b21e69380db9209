#pragma once

#include <sys/socket.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace fc {

// A UDP peer: an IPv4 or IPv6 socket address of `length` bytes.
struct UdpPeer {
  sockaddr_storage address{};
  socklen_t length = 0;
};

// One datagram for the exchange engine to send, and what its answer must
// carry to be taken: it must come from `peer` (address and port) and carry
// `id` (see PeekMessageId). After `timeout` without one, the request has
// timed out; an answer that comes later is dropped. A resend of the same
// id takes an answer to any of its sends, as the library's own do.
//
// With a `community` (SNMPv1/v2c), an answer must carry it too, compared on
// its bytes before the conversation reads it; SNMPv3 answers, which carry
// none, are the conversation's to check.
struct ExchangeRequest {
  UdpPeer peer;
  std::vector<unsigned char> bytes;
  long id = 0;
  std::chrono::microseconds timeout{0};
  std::optional<std::string> community;
};

// A conversation's next step: a request to send, or nothing when it is over.
using NextRequest = std::optional<ExchangeRequest>;

// What a conversation makes of an answer that the engine matched to its
// request: its answer, and what comes next; or not its answer after all
// (it does not parse, or carries another community), which is dropped as
// if it had not come, the request waiting on until its deadline; after a
// few of those the engine hands it no more answers to that request.
struct AnswerStep {
  AnswerStep(NextRequest following = std::nullopt) : next(std::move(following)) {}
  AnswerStep(std::nullopt_t) {}
  static AnswerStep NotMine() {
    AnswerStep step;
    step.taken = false;
    return step;
  }

  bool taken = true;
  NextRequest next;
};

// A run of requests, each sent when the one before has been answered or has
// timed out; it builds every message and reads every answer, the engine
// only moves them (exchange_engine.h). Retries are the conversation's own:
// after a timeout it may send the same bytes again.
//
// Begin runs on the caller's thread inside ExchangeEngine::Run; OnAnswer
// and OnTimeout run on the engine's thread, one at a time, and never after
// Run has returned. Everything they write is visible to the caller once Run
// returns. An exception they throw ends the conversation and comes out of
// Run on the caller's thread.
class Conversation {
 public:
  virtual ~Conversation() = default;

  // The first request; nothing ends the conversation before it begins.
  virtual NextRequest Begin() = 0;
  // A matched answer to the request in flight: `length` bytes at `bytes`,
  // valid for the call only.
  virtual AnswerStep OnAnswer(const unsigned char* bytes, std::size_t length) = 0;
  // The request in flight had no matched answer within its timeout.
  virtual NextRequest OnTimeout() = 0;
};

}  // namespace fc
