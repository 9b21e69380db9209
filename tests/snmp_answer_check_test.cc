/*
 * Tests the two checks that decide whether an answer belongs to a request, on addresses and
 * structures built in memory, without any socket. SameEndpoint compares the sender with the peer
 * by address and port and treats an IPv4 address and its IPv4-mapped IPv6 form as equal.
 * AnswerWithCommunity gives 1 to accept an answer and 0 to drop it, comparing communities for
 * version 2c.
 */
#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "snmp/snmp_answer_check.h"

namespace {

// The port is given in host order and stored in network order; everything not set stays zero.
sockaddr_storage V4(const char* address, uint16_t port) {
  sockaddr_storage storage{};
  auto* in = reinterpret_cast<sockaddr_in*>(&storage);
  in->sin_family = AF_INET;
  in->sin_port = htons(port);
  inet_pton(AF_INET, address, &in->sin_addr);
  return storage;
}

sockaddr_storage V6(const char* address, uint16_t port) {
  sockaddr_storage storage{};
  auto* in = reinterpret_cast<sockaddr_in6*>(&storage);
  in->sin6_family = AF_INET6;
  in->sin6_port = htons(port);
  inet_pton(AF_INET6, address, &in->sin6_addr);
  return storage;
}

// The pointer leads into the argument. A temporary passed inline lives until the end of the full
// expression, which is long enough for the calls below.
const sockaddr* Sa(const sockaddr_storage& s) { return reinterpret_cast<const sockaddr*>(&s); }

TEST(SnmpAnswerCheck, SameEndpointNeedsAddressAndPort) {
  const auto peer = V4("127.0.0.1", 161);
  EXPECT_TRUE(fc::SameEndpoint(Sa(peer), Sa(V4("127.0.0.1", 161))));
  EXPECT_FALSE(fc::SameEndpoint(Sa(peer), Sa(V4("127.0.0.1", 162))));
  EXPECT_FALSE(fc::SameEndpoint(Sa(peer), Sa(V4("127.0.0.2", 161))));
  // A dual-stack socket reports an IPv4 source in its IPv4-mapped form.
  EXPECT_TRUE(fc::SameEndpoint(Sa(peer), Sa(V6("::ffff:127.0.0.1", 161))));
  // The mapped form must match from either side.
  EXPECT_TRUE(fc::SameEndpoint(Sa(V6("::ffff:127.0.0.1", 161)), Sa(peer)));
  EXPECT_FALSE(fc::SameEndpoint(Sa(peer), Sa(V6("::ffff:127.0.0.1", 162))));
  EXPECT_FALSE(fc::SameEndpoint(Sa(peer), Sa(V6("::ffff:127.0.0.2", 161))));
  EXPECT_FALSE(fc::SameEndpoint(Sa(peer), Sa(V6("::127.0.0.1", 161))));
  EXPECT_TRUE(fc::SameEndpoint(Sa(V6("::1", 161)), Sa(V6("::1", 161))));
  EXPECT_FALSE(fc::SameEndpoint(Sa(V6("::1", 161)), Sa(V6("::2", 161))));
  // An unknown source matches no peer.
  EXPECT_FALSE(fc::SameEndpoint(Sa(peer), nullptr));
}

TEST(SnmpAnswerCheck, CommunityMustMatchInV2cOnly) {
  std::string mine = "Vantor57";
  std::string other = "Vantor58";
  netsnmp_session session{};
  // Session and answer only point into these strings, which must outlive the calls. Both
  // communities have eight bytes, so the first refusal rests on content alone.
  session.community = reinterpret_cast<u_char*>(mine.data());
  session.community_len = mine.size();
  netsnmp_pdu pdu{};
  pdu.version = SNMP_VERSION_2c;
  pdu.community = reinterpret_cast<u_char*>(mine.data());
  pdu.community_len = mine.size();
  EXPECT_EQ(fc::AnswerWithCommunity(&session, &pdu, SNMPERR_SUCCESS), 1);
  pdu.community = reinterpret_cast<u_char*>(other.data());
  EXPECT_EQ(fc::AnswerWithCommunity(&session, &pdu, SNMPERR_SUCCESS), 0);
  pdu.community_len = 6;  // a prefix of the community is another one
  // With the same bytes again, only the length, 6 against 8, can cause the refusal.
  pdu.community = reinterpret_cast<u_char*>(mine.data());
  EXPECT_EQ(fc::AnswerWithCommunity(&session, &pdu, SNMPERR_SUCCESS), 0);
  pdu.version = SNMP_VERSION_3;  // the security model's to check
  // The length is still 6, which was refused a moment ago under version 2c; only the version has
  // changed.
  EXPECT_EQ(fc::AnswerWithCommunity(&session, &pdu, SNMPERR_SUCCESS), 1);
}

}  // namespace
