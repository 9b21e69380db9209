// Cabinet addresses in the plug-in's peer syntax, taken apart by fchost.

#include <string>

#include <gtest/gtest.h>

#include "peer_address.h"

namespace {

// Feeds address strings through ParsePeer and checks either the parts it returns or the exact
// reason it gives for refusing them. The later tests hand the parsed address on to Resolve, which
// reaches the system's resolver, and to EndpointWords, which turns it into one normal form. They
// take the address out of its optional unchecked, so the texts used there must be ones that parse.
TEST(FchostPeerAddress, PartsOrTheReasonItCannotBeUsed) {
  struct Case {
    std::string text;
    bool stream, ipv6;
    std::string host;
    unsigned port;
    std::string error;  // empty: usable
  };
  const Case cases[] = {
      {"192.0.2.10", false, false, "192.0.2.10", 161, ""},
      {"udp:192.0.2.10:16161", false, false, "192.0.2.10", 16161, ""},
      {"cabinet-7:1161", false, false, "cabinet-7", 1161, ""},
      {"TCP:cabinet-7", true, false, "cabinet-7", 161, ""},
      {"udp6:[2001:db8::7]:162", false, true, "2001:db8::7", 162, ""},
      {"tcp6:[::1]", true, true, "::1", 161, ""},
      {"udp6:::1", false, true, "::1", 161, ""},
      // The plug-in's spellings and forms, read by the plug-in's reader.
      {"ipv6:[::1]:1161", false, true, "::1", 1161, ""},
      {"[::1]:1161", false, true, "::1", 1161, ""},
      {"udp6:[::1]:abc", false, false, "", 0, "port 'abc' is not a number"},
      {"udp:127.0.0.1:0", false, false, "", 0, "port '0' is out of range (1 to 65535)"},
      {"udp:127.0.0.1:70000", false, false, "", 0, "port '70000' is out of range (1 to 65535)"},
      {"127.0.0.1:16x", false, false, "", 0, "port '16x' is not a number"},
      {"127.0.0.1:", false, false, "", 0, "no port after ':'"},
      {"udp:", false, false, "", 0, "no host in the address"},
      {"dtlsudp:127.0.0.1:10161", false, false, "", 0,
       "transport 'dtlsudp' is not one fchost or the plug-in uses (udp, tcp, udp6, tcp6, "
       "ipv6)"},
      {"tls:127.0.0.1", false, false, "", 0,
       "transport 'tls' is not one fchost or the plug-in uses (udp, tcp, udp6, tcp6, ipv6)"},
      {"udp6:[::1", false, false, "", 0, "'[' without ']' in the address"},
      // Brackets where the reader takes none: never a name for the resolver.
      {"udp:[::1", false, false, "", 0, "'[' without ']' in the address"},
      {"tcp:::1]:161", false, false, "", 0, "'[' without ']' in the address"},
      {"udp:[::1]:161", false, false, "", 0,
       "an address in brackets is IPv6, and 'udp:' is IPv4 (udp6:[ADDRESS]:PORT)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const fchost::PeerParse parsed = fchost::ParsePeer(c.text);
    EXPECT_EQ(parsed.error, c.error);
    // An address and an error exclude each other: an empty error must come with an address. A
    // mismatch ends the whole test, so the cases after it are not tried.
    ASSERT_EQ(parsed.address.has_value(), c.error.empty());
    if (!parsed.address) continue;
    EXPECT_EQ(parsed.address->stream, c.stream);
    EXPECT_EQ(parsed.address->ipv6, c.ipv6);
    EXPECT_EQ(parsed.address->host, c.host);
    EXPECT_EQ(parsed.address->port, c.port);
  }
}

TEST(FchostPeerAddress, ResolvesNamesAndSaysWhyNot) {
  const fchost::Resolved local = fchost::Resolve(*fchost::ParsePeer("localhost:1161").address);
  EXPECT_TRUE(local.ok());
  // An empty label: the resolver refuses it without asking any server.
  const fchost::Resolved none = fchost::Resolve(*fchost::ParsePeer("cabinet..invalid").address);
  // The parser takes "cabinet..invalid" as a host name, and only resolving it fails. The failure
  // must carry words of its own, because the parse left no error to show.
  EXPECT_FALSE(none.ok());
  EXPECT_FALSE(none.error.empty());
}

TEST(FchostPeerAddress, EndpointWordsAreTheSameForEverySpelling) {
  const struct {
    const char* text;
    const char* words;
  } cases[] = {
      {"udp:127.0.0.1:1161", "UDP 127.0.0.1 port 1161"},
      {"localhost:1161", "UDP 127.0.0.1 port 1161"},
      {"udp6:[::ffff:127.0.0.1]:1161", "UDP 127.0.0.1 port 1161"},
      {"tcp:127.0.0.1:1161", "TCP 127.0.0.1 port 1161"},
      {"tcp6:[::1]:5", "TCP [::1] port 5"},
      {"cabinet..invalid", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(fchost::EndpointWords(*fchost::ParsePeer(c.text).address), c.words);
  }
}

}  // namespace
