/*
 * Checks how a peer address is sorted into stream or datagram transport. A transport prefix
 * decides by itself, in upper or lower case, and an address without one follows the caller's
 * default.
 */
#include <string>

#include <gtest/gtest.h>

#include "snmp/stream_transport.h"

namespace {

TEST(StreamPeer, KnowsConnectionOrientedPrefixes) {
  const struct {
    const char* peer;
    bool streamDefault;
    bool stream;
  } cases[] = {
      {"tcp:192.0.2.10:161", false, true},     {"TCP:192.0.2.10", false, true},
      {"tcp6:[::1]:161", false, true},         {"tcpipv6:[::1]:161", false, true},
      {"unix:/run/agent", false, true},        {"udp:192.0.2.10:161", false, false},
      {"udp:192.0.2.10:161", true, false},     {"192.0.2.10", false, false},
      {"192.0.2.10", true, true},              {"192.0.2.10:161", false, false},
      {"cabinet.example:161", true, true},     {"udp6:[::1]:161", true, false},
      {"[::1]:161", false, false},             {"", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.peer) + (c.streamDefault ? " (stream default)" : ""));
    EXPECT_EQ(fc::StreamPeer(c.peer, c.streamDefault), c.stream);
  }
}

}  // namespace
