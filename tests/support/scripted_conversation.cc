/*
 * Walks a fixed list of request ids: Begin hands out the first request, and later ones are built
 * when the engine reports an answer or a timeout. The position in the list and the retries left
 * steer it, while the event list only records. An empty result (std::nullopt) ends the
 * conversation. Begin resets position and retries but not the events, so these add up over
 * repeated runs.
 */
#include "support/scripted_conversation.h"

#include <utility>

#include "support/hostile_ber.h"

namespace fc_test {

std::string RequestMessage(long id, const std::string& community) {
  // GetBulk shares the field layout of a response, so the response builder serves: 0 and 10 land
  // in the places of error status and index and are read as non-repeaters and max-repetitions.
  return ber::Response(0xA5, 1, community, id, 0, 10,
                       {{{1, 3, 6, 1, 4, 1, 2011, 6, 178, 1, 1, 9, 10}, ber::Tlv(0x05, "")}});
}

ScriptedConversation::ScriptedConversation(Script script) : script_(std::move(script)) {}

fc::NextRequest ScriptedConversation::Begin() {
  at_ = 0;
  retriesLeft_ = script_.retries;
  return Request();
}

fc::AnswerStep ScriptedConversation::OnAnswer(const unsigned char* bytes, std::size_t length) {
  const auto answer = ber::ParseRequest(std::string(reinterpret_cast<const char*>(bytes), length));
  const std::string read =
      answer ? std::to_string(answer->requestId) + " " + answer->community : "unreadable";
  // An unreadable answer counts as foreign here; without refuseOthers it advances the script like
  // any other. A refusal leaves position and retries untouched.
  if (script_.refuseOthers && (!answer || answer->community != script_.community)) {
    events_.push_back("refused " + read);
    return fc::AnswerStep::NotMine();
  }
  events_.push_back("answer " + read);
  return Next();
}

fc::NextRequest ScriptedConversation::OnTimeout() {
  // Needs an outstanding request, so that at_ still points at an id.
  events_.push_back("timeout " + std::to_string(script_.ids[at_]));
  if (retriesLeft_ > 0) {
    // With retries = 2 an id goes out up to three times, and its third timeout ends it.
    --retriesLeft_;
    return Request();
  }
  if (script_.nextOnTimeout) return Next();
  return std::nullopt;
}

fc::NextRequest ScriptedConversation::Next() {
  // With two ids, the first answer makes at_ 1 and sends the second id; the next makes it 2 and
  // ends.
  if (++at_ >= script_.ids.size()) return std::nullopt;
  retriesLeft_ = script_.retries;
  return Request();
}

fc::NextRequest ScriptedConversation::Request() {
  if (at_ >= script_.ids.size()) return std::nullopt;
  fc::ExchangeRequest request;
  request.peer = script_.peer;
  const std::string bytes = RequestMessage(script_.ids[at_], script_.community);
  request.bytes.assign(bytes.begin(), bytes.end());
  request.id = script_.ids[at_];
  request.timeout = script_.timeout;
  if (script_.communityChecked) request.community = script_.community;
  return request;
}

}  // namespace fc_test
