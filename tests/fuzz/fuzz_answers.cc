/*
 * Turns raw fuzz bytes into SNMP messages and lets the library judge them. The input is cut into
 * bodies, and each body is wrapped, unchecked, in a message whose outer lengths are right. Damage
 * in the input thus reaches the parser's handling of the PDU content instead of failing at the
 * envelope.
 */
#include "fuzz_answers.h"

#include <algorithm>
#include <vector>

#include "support/hostile_ber.h"

namespace fc_fuzz {

namespace ber = fc_test::ber;

std::vector<std::string> SplitAnswers(const uint8_t* data, std::size_t size) {
  std::vector<std::string> answers;
  std::size_t at = 0;
  // at never passes size, so the subtraction cannot wrap. A single byte left over is ignored.
  while (size - at >= 2) {
    const std::size_t length = (static_cast<std::size_t>(data[at]) << 8) | data[at + 1];
    at += 2;
    // A length of 5 with 3 bytes left yields a 3-byte answer.
    const std::size_t taken = std::min(length, size - at);
    answers.emplace_back(reinterpret_cast<const char*>(data + at), taken);
    at += taken;
  }
  return answers;
}

std::string ShapeResponse(const std::string& body, long requestId, const std::string& community) {
  constexpr long kVersion2c = 1;
  constexpr uint8_t kResponse = 0xA2;
  return ber::Tlv(0x30, ber::Integer(kVersion2c) + ber::Tlv(0x04, community) +
                            ber::Tlv(kResponse, ber::Integer(requestId) + body));
}

fc::PduHandle ParseAsTheLibrary(const std::string& message) {
  netsnmp_session session;
  fc::InitSessionDefaults(&session);
  session.version = SNMP_VERSION_2c;
  fc::PduHandle pdu = fc::NewPdu(SNMP_MSG_RESPONSE);
  if (!pdu) return nullptr;
  // The parser takes a pointer to mutable bytes, hence the copy.
  std::vector<u_char> bytes(message.begin(), message.end());
  const fc::LibraryLock lock;
  // The single-session read hands a datagram to this same parser, and takes
  // a Response that parses as the answer to the request of its id.
  if (snmp_parse(nullptr, &session, pdu.get(), bytes.data(), bytes.size()) != 0) return nullptr;
  if (pdu->command != SNMP_MSG_RESPONSE) return nullptr;
  return pdu;
}

std::string ExhaustedBody() {
  constexpr long kGenErr = 5;
  return ber::Integer(kGenErr) + ber::Integer(0) + ber::Tlv(0x30, "");
}

}  // namespace fc_fuzz
