/*
 * Turns the text of a peer address into parts, a socket address and words for a reader. ParsePeer
 * has the plug-in's reader split the text, then turns away what fchost cannot use. Resolve takes
 * the parts through the system's resolver, and EndpointWords calls Resolve itself and prints what
 * came back. The calls share no state; a failure comes back as an error text, or as an empty
 * string from EndpointWords.
 */
#include "peer_address.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "snmp/peer_address.h"

namespace fchost {

// The plug-in's own reader, and what fchost cannot use of it: transports
// other than UDP and TCP, no host, port 0.
PeerParse ParsePeer(const std::string& text) {
  const fc::PeerAddress read = fc::ParsePeer(text, false);
  PeerAddress peer;
  switch (read.kind) {
    case fc::PeerKind::kDatagram:
      break;
    case fc::PeerKind::kDatagram6:
      peer.ipv6 = true;
      break;
    case fc::PeerKind::kStream:
      peer.stream = true;
      break;
    case fc::PeerKind::kStream6:
      peer.stream = true;
      peer.ipv6 = true;
      break;
    case fc::PeerKind::kLocalStream:
    case fc::PeerKind::kRefused:
      return {std::nullopt, "transport '" + read.transport +
                                "' is not one fchost or the plug-in uses (udp, tcp, udp6, "
                                "tcp6, ipv6)"};
  }
  // Looked at after the switch, so an unusable transport is named as such even when the reader
  // gave an error of its own.
  if (!read.error.empty()) return {std::nullopt, read.error};
  if (read.host.empty()) return {std::nullopt, "no host in the address"};
  // The reader takes brackets only where IPv6 may stand; anywhere else they
  // would reach the resolver as part of a name.
  if (read.host.find_first_of("[]") != std::string::npos) {
    if (read.host.find('[') == std::string::npos || read.host.find(']') == std::string::npos) {
      return {std::nullopt, "'[' without ']' in the address"};
    }
    // A full pair here means IPv6 behind an IPv4 transport: "udp:[2001:db8::7]:161" is answered
    // with the spelling udp6:[ADDRESS]:PORT.
    return {std::nullopt, "an address in brackets is IPv6, and '" + read.transport +
                              ":' is IPv4 (" + read.transport + "6:[ADDRESS]:PORT)"};
  }
  peer.host = read.host;
  // Without a port the default of 161 stays; "0" becomes 0 and fails the test below.
  if (!read.port.empty()) {
    const long port = std::strtol(read.port.c_str(), nullptr, 10);
    if (port < 1) return {std::nullopt, "port '" + read.port + "' is out of range (1 to 65535)"};
    peer.port = static_cast<uint16_t>(port);
  }
  return {peer, ""};
}

Resolved Resolve(const PeerAddress& peer) {
  addrinfo hints{};
  hints.ai_family = peer.ipv6 ? AF_INET6 : AF_INET;
  hints.ai_socktype = peer.stream ? SOCK_STREAM : SOCK_DGRAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(peer.port);
  Resolved resolved;
  const int status = ::getaddrinfo(peer.host.c_str(), service.c_str(), &hints, &found);
  if (status != 0 || found == nullptr) {
    // EAI_SYSTEM means the reason is in errno; gai_strerror has the texts of the other codes. The
    // length stays 0, so ok() is false.
    resolved.error = status == EAI_SYSTEM ? std::strerror(errno) : ::gai_strerror(status);
    return resolved;
  }
  // The first address of the list is the one kept, copied out because freeaddrinfo releases the
  // list.
  std::memcpy(&resolved.address, found->ai_addr, found->ai_addrlen);
  resolved.length = found->ai_addrlen;
  ::freeaddrinfo(found);
  return resolved;
}

std::string EndpointWords(const PeerAddress& peer) {
  const Resolved resolved = Resolve(peer);
  if (!resolved.ok()) return "";
  char text[INET6_ADDRSTRLEN] = {};
  const auto* address = reinterpret_cast<const sockaddr*>(&resolved.address);
  std::string host;
  if (address->sa_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(address);
    host = ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof(text)) ? text : "";
  } else {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(address);
    if (IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr)) {
      host = ::inet_ntop(AF_INET, in6->sin6_addr.s6_addr + 12, text, sizeof(text)) ? text : "";
    } else {
      host = ::inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof(text))
                 ? "[" + std::string(text) + "]"
                 : "";
    }
  }
  if (host.empty()) return "";
  return std::string(peer.stream ? "TCP " : "UDP ") + host + " port " + std::to_string(peer.port);
}

}  // namespace fchost
