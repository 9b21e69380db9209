/*
 * Feeds tables of peer strings to fc::ParsePeer and compares the parts that come back, then asks
 * fc::NumericHost about single addresses. The first two tables hold strings that must parse with
 * an empty error, the third holds strings that must give a set message. The tests share no state,
 * and the loops name the row's peer string in a failure through SCOPED_TRACE.
 */
#include <string>

#include <gtest/gtest.h>

#include "snmp/peer_address.h"

namespace {

using fc::PeerKind;

TEST(ParsePeer, SplitsTransportHostAndPort) {
  const struct {
    const char* peer;
    bool streamDefault;
    PeerKind kind;
    // The expected prefix is in lower case, so "UDP:cabinet.example" must come back as "udp"; it
    // is empty when the text had none.
    const char* transport;
    const char* host;
    const char* port;
  } cases[] = {
      {"192.0.2.10", false, PeerKind::kDatagram, "", "192.0.2.10", ""},
      {"cabinet.example:1161", false, PeerKind::kDatagram, "", "cabinet.example", "1161"},
      {"localhost:161", true, PeerKind::kStream, "", "localhost", "161"},
      {"UDP:cabinet.example", false, PeerKind::kDatagram, "udp", "cabinet.example", ""},
      {"udp:1161", false, PeerKind::kDatagram, "udp", "", "1161"},
      {"udp6:[::1]:1161", false, PeerKind::kDatagram6, "udp6", "::1", "1161"},
      {"udp6:::1", false, PeerKind::kDatagram6, "udp6", "::1", ""},
      {"tcp:192.0.2.10:161", false, PeerKind::kStream, "tcp", "192.0.2.10", "161"},
      {"tcpipv6:[::1]:161", false, PeerKind::kStream6, "tcpipv6", "::1", "161"},
      {"unix:/run/agent", false, PeerKind::kLocalStream, "unix", "/run/agent", ""},
      {"dtlsudp:127.0.0.1:161", false, PeerKind::kRefused, "dtlsudp", "127.0.0.1:161", ""},
      {"DTLS:127.0.0.1", false, PeerKind::kRefused, "dtls", "127.0.0.1", ""},
      {"tlstcp:127.0.0.1:161", false, PeerKind::kRefused, "tlstcp", "127.0.0.1:161", ""},
      {"tls:127.0.0.1", false, PeerKind::kRefused, "tls", "127.0.0.1", ""},
      {"std:/bin/sh", false, PeerKind::kRefused, "std", "/bin/sh", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.peer);
    const fc::PeerAddress peer = fc::ParsePeer(c.peer, c.streamDefault);
    EXPECT_EQ(peer.kind, c.kind);
    EXPECT_EQ(peer.transport, c.transport);
    EXPECT_EQ(peer.host, c.host);
    EXPECT_EQ(peer.port, c.port);
    EXPECT_EQ(peer.error, "");
  }
}

// Without a prefix the brackets alone select the IPv6 kind, and streamDefault then picks between
// kDatagram6 and kStream6.
TEST(ParsePeer, BracketsHoldAnIPv6AddressWithAnyPrefixSpelling) {
  const struct {
    const char* peer;
    bool streamDefault;
    PeerKind kind;
  } cases[] = {
      {"ipv6:[::1]:1161", false, PeerKind::kDatagram6},
      {"udpv6:[::ffff:127.0.0.1]:1161", false, PeerKind::kDatagram6},
      {"[::1]:1161", false, PeerKind::kDatagram6},
      {"[::1]:1161", true, PeerKind::kStream6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.peer);
    const fc::PeerAddress peer = fc::ParsePeer(c.peer, c.streamDefault);
    EXPECT_EQ(peer.kind, c.kind);
    EXPECT_EQ(peer.port, "1161");
    EXPECT_EQ(peer.error, "");
  }
}

// Whatever the text, a reason and no throw; the port is digits or empty.
TEST(ParsePeer, AddressesThatCannotBeReachedSayWhy) {
  const struct {
    const char* peer;
    const char* error;
  } cases[] = {
      {"udp6:[::1]:abc", "port 'abc' is not a number"},
      {"udp6:[::1]:+", "port '+' is not a number"},
      {"udp6:[::1]:-1", "port '-1' is not a number"},
      {"udp6:[::1]:99999999999999999999", "port '99999999999999999999' is out of range (1 to 65535)"},
      {"udp6:[::1]:65536", "port '65536' is out of range (1 to 65535)"},
      {"udp6:[::1]:", "no port after ':'"},
      {"udp6:[::1]x", "text after ']' that is no ':PORT'"},
      {"udp6:[::1", "'[' without ']' in the address"},
      {"127.0.0.1:16x", "port '16x' is not a number"},
      {"tcp:127.0.0.1:", "no port after ':'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.peer);
    const fc::PeerAddress peer = fc::ParsePeer(c.peer, false);
    EXPECT_EQ(peer.error, c.error);
    EXPECT_EQ(peer.port, "");
  }
}

TEST(NumericHost, NeedsNoLookupOnlyForAddressesOfTheFamily) {
  EXPECT_TRUE(fc::NumericHost("127.0.0.1", PeerKind::kDatagram));
  EXPECT_FALSE(fc::NumericHost("localhost", PeerKind::kDatagram));
  // Dotted digits are not enough: 300 does not fit an octet, so this text counts as a name.
  EXPECT_FALSE(fc::NumericHost("300.1.1.1", PeerKind::kDatagram));
  EXPECT_TRUE(fc::NumericHost("::1", PeerKind::kDatagram6));
  // The same "::1" that is numeric for kDatagram6 is not numeric for the IPv4 kind.
  EXPECT_FALSE(fc::NumericHost("::1", PeerKind::kDatagram));
}

}  // namespace
