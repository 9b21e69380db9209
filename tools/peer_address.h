#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <optional>
#include <string>

namespace fchost {

// A cabinet's address in the plug-in's peer syntax, taken apart:
// "192.0.2.10", "udp:192.0.2.10:161", "tcp:cabinet-7:1161",
// "udp6:[2001:db8::7]:161". Pure.
struct PeerAddress {
  bool stream = false;  // tcp
  bool ipv6 = false;    // udp6 / tcp6 and their spellings
  std::string host;
  uint16_t port = 161;
};

// The parts, or the reason the address cannot be used (a transport fchost
// cannot check, a port out of range, no host): the plug-in's reader
// (snmp/peer_address.h), with fchost's checks on top.
struct PeerParse {
  std::optional<PeerAddress> address;
  std::string error;
};
PeerParse ParsePeer(const std::string& text);

// The address the name resolves to, for a datagram or stream socket; the
// resolver's reason when it does not ("Name or service not known").
struct Resolved {
  sockaddr_storage address{};
  socklen_t length = 0;
  std::string error;
  bool ok() const { return length > 0; }
};
Resolved Resolve(const PeerAddress& peer);

// What the address reaches once resolved, in words that are the same for
// every spelling of it ("UDP 127.0.0.1 port 161", an IPv4-mapped IPv6
// address as IPv4); empty when it does not resolve.
std::string EndpointWords(const PeerAddress& peer);

}  // namespace fchost
