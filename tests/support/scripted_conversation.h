#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "snmp/engine/exchange_conversation.h"

namespace fc_test {

// A small SNMPv2c GetBulk message with request-id `id`, as a conversation
// would send it.
std::string RequestMessage(long id, const std::string& community = "public");

// A conversation of one request per id, in turn: an answer moves it to the
// next id, or ends it after the last. A timeout resends the same bytes
// while retries remain; then it ends, or with `nextOnTimeout` moves on to
// the next id. With `refuseOthers`, an answer whose community is not the
// script's is not taken. Records what the engine handed it, in order:
// "answer ID COMMUNITY" for an answer (as read from its bytes), "refused ID
// COMMUNITY", "timeout ID".
class ScriptedConversation : public fc::Conversation {
 public:
  struct Script {
    fc::UdpPeer peer;
    std::vector<long> ids;
    std::chrono::microseconds timeout = std::chrono::seconds(5);
    int retries = 0;
    bool nextOnTimeout = false;
    bool refuseOthers = false;
    std::string community = "public";  // of the requests, and what refuseOthers takes
    bool communityChecked = false;     // the engine compares it (ExchangeRequest)
  };
  explicit ScriptedConversation(Script script);

  fc::NextRequest Begin() override;
  fc::AnswerStep OnAnswer(const unsigned char* bytes, std::size_t length) override;
  fc::NextRequest OnTimeout() override;

  // Read once Run has returned.
  const std::vector<std::string>& Events() const { return events_; }

 private:
  fc::NextRequest Request();
  fc::NextRequest Next();

  Script script_;
  std::size_t at_ = 0;
  int retriesLeft_ = 0;
  std::vector<std::string> events_;
};

}  // namespace fc_test
