/*
 * Checks what fc::PeekMessageId reads from raw SNMP bytes: the request-id of a v1 or v2c message,
 * the msgID of a v3 one, and nothing from malformed or truncated input. Small builders nest BER
 * elements into whole messages, taking the inner parts already encoded so that a case can swap in
 * a wrong one. One test runs a table of messages against their expected ids; the other cuts good
 * messages short at each length.
 */
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "snmp/engine/snmp_message_id.h"
#include "support/hostile_ber.h"

namespace {

namespace ber = fc_test::ber;

std::optional<long> Peek(const std::string& bytes) {
  return fc::PeekMessageId(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

// A message of `version` with `pdu` (tag and content) after the community.
std::string Community(long version, const std::string& pdu) {
  return ber::Tlv(0x30, ber::Integer(version) + ber::Tlv(0x04, "public") + pdu);
}

// `requestId` is a finished element, not a number, so that a case can pass a string, an empty
// integer or nine bytes in its place. Error status, error index and an empty list of bindings
// follow it.
std::string Pdu(uint8_t tag, const std::string& requestId) {
  return ber::Tlv(tag, requestId + ber::Integer(0) + ber::Integer(0) + ber::Tlv(0x30, ""));
}

std::string V2c(long requestId, uint8_t tag = 0xA2) {
  return Community(1, Pdu(tag, ber::Integer(requestId)));
}

// An SNMPv3 message: version, header, security parameters, scoped PDU.
std::string V3(const std::string& header) {
  // The inner PDU has request-id 9, unlike the msgIDs expected of v3 messages, so a reader that
  // took the request-id instead would be caught.
  return ber::Tlv(0x30, ber::Integer(3) + header + ber::Tlv(0x04, "") +
                            ber::Tlv(0x30, ber::Tlv(0x04, "") + ber::Tlv(0x04, "") +
                                               Pdu(0xA2, ber::Integer(9))));
}

std::string V3Header(const std::string& msgId) {
  return ber::Tlv(0x30, msgId + ber::Integer(65507) + ber::Tlv(0x04, std::string(1, '\x04')) +
                            ber::Integer(3));
}

// The message's first byte and length rewritten in long form of `count` bytes.
std::string LongLength(const std::string& message, std::size_t count) {
  // Right only for one tag byte and one length byte, so the content must stay under 128 bytes.
  const std::size_t length = message.size() - 2;  // short form in the original
  std::string header(1, message[0]);
  header += static_cast<char>(0x80 | count);
  // Most significant byte first: for 24 bytes of content a `count` of 2 writes 82 00 18 after the
  // tag, and 5 writes 85 00 00 00 00 18. The length itself stays true.
  for (std::size_t i = count; i-- > 0;) header += static_cast<char>((length >> (8 * i)) & 0xFF);
  return header + message.substr(2);
}

struct Case {
  const char* what;
  std::string bytes;
  std::optional<long> id;
};

TEST(PeekMessageId, ReadsTheIdToMatchOrNothing) {
  const std::string raw9(9, '\x01');
  // Literals with a zero byte in them are given a size, or they would end at that byte. In the
  // padded id the leading 00 keeps FF FF FF FF positive, hence 4294967295. Eight content bytes are
  // still read; raw9 is one too many.
  const std::vector<Case> cases = {
      {"v2c response", V2c(1234), 1234},
      {"v1 response", Community(0, Pdu(0xA2, ber::Integer(77))), 77},
      {"report", V2c(5, 0xA8), 5},
      {"get-bulk", V2c(6, 0xA5), 6},
      {"id zero", V2c(0), 0},
      {"largest 32-bit id", V2c(2147483647), 2147483647},
      {"negative id", V2c(-5), -5},
      {"id padded to 5 bytes",
       Community(1, Pdu(0xA2, ber::Tlv(0x02, std::string("\x00\xFF\xFF\xFF\xFF", 5)))),
       4294967295L},
      {"id of 8 bytes",
       Community(1, Pdu(0xA2, ber::Tlv(0x02, std::string("\x7F\0\0\0\0\0\0\x01", 8)))),
       0x7F00000000000001L},
      {"v3 msgID", V3(V3Header(ber::Integer(424242))), 424242},
      {"long-form outer length", LongLength(V2c(99), 2), 99},
      {"bytes after the message", V2c(8) + "junk", 8},
      {"empty", "", std::nullopt},
      {"version 2", Community(2, Pdu(0xA2, ber::Integer(1))), std::nullopt},
      {"version 4", Community(4, Pdu(0xA2, ber::Integer(1))), std::nullopt},
      {"outer tag a SET", "\x31" + V2c(1).substr(1), std::nullopt},
      {"indefinite length", "\x30\x80" + V2c(1).substr(2), std::nullopt},
      {"length of 5 bytes", LongLength(V2c(1), 5), std::nullopt},
      {"long form of no bytes", std::string("\x30\x80", 2), std::nullopt},
      {"outer length past the end", "\x30\x7F" + V2c(1).substr(2), std::nullopt},
      {"community not a string",
       ber::Tlv(0x30, ber::Integer(1) + ber::Integer(1) + Pdu(0xA2, ber::Integer(1))),
       std::nullopt},
      {"pdu tag past report", V2c(1, 0xA9), std::nullopt},
      {"pdu tag a sequence", V2c(1, 0x30), std::nullopt},
      {"v1 trap: no request-id", Community(0, ber::Tlv(0xA4, ber::ObjectId({1, 3, 6}))),
       std::nullopt},
      {"request-id not an integer", Community(1, Pdu(0xA2, ber::Tlv(0x04, "\x01"))), std::nullopt},
      {"request-id of no bytes", Community(1, Pdu(0xA2, ber::Tlv(0x02, ""))), std::nullopt},
      {"request-id of 9 bytes", Community(1, Pdu(0xA2, ber::Tlv(0x02, raw9))), std::nullopt},
      {"pdu longer than the message", Community(1, std::string("\xA2\x7F", 2) + ber::Integer(1)),
       std::nullopt},
      {"v3 header not a sequence", V3(ber::Tlv(0x04, ber::Integer(1))), std::nullopt},
      {"v3 msgID not an integer", V3(V3Header(ber::Tlv(0x04, "\x01"))), std::nullopt},
      {"v3 with a community in place of its header",
       ber::Tlv(0x30, ber::Integer(3) + ber::Tlv(0x04, "public") + Pdu(0xA2, ber::Integer(1))),
       std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Peek(c.bytes), c.id) << c.what;
  }
}

// Each prefix in a heap block of its own size, so that a read past the
// given length is one that the address sanitizer sees.
TEST(PeekMessageId, NoProperPrefixOfAMessageHasAnId) {
  for (const std::string& message : {V2c(1234), V3(V3Header(ber::Integer(31)))}) {
    // If the whole message had no id, the loop below would pass and prove nothing.
    ASSERT_TRUE(Peek(message).has_value());
    for (std::size_t length = 0; length < message.size(); ++length) {
      const std::vector<unsigned char> prefix(
          message.begin(), message.begin() + static_cast<std::ptrdiff_t>(length));
      EXPECT_EQ(fc::PeekMessageId(prefix.data(), prefix.size()), std::nullopt)
          << "first " << length << " bytes";
    }
  }
  // A null pointer gives no id even when the length claims ten bytes.
  EXPECT_EQ(fc::PeekMessageId(nullptr, 10), std::nullopt);
}

}  // namespace
