/*
 * Turns a cabinet address from text into a socket address in two steps. ParsePeer runs the
 * plug-in's reader and narrows its answer to a host, a port and two flags; Resolve then hands
 * those to getaddrinfo. Both report a failure as text in the returned value.
 */
#include "peer_address.h"

#include <netdb.h>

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
                                "' is not one fchost or the plug-in uses (udp, tcp, udp6, tcp6)"};
  }
  if (!read.error.empty()) return {std::nullopt, read.error};
  if (read.host.empty()) return {std::nullopt, "no host in the address"};
  peer.host = read.host;
  // With no port in the text, peer keeps its initial 161. A port of "0" gives 0 here and is
  // refused.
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
    // EAI_SYSTEM only says that a system call failed, so the reason is in errno. length stays 0,
    // which makes ok() false.
    resolved.error = status == EAI_SYSTEM ? std::strerror(errno) : ::gai_strerror(status);
    return resolved;
  }
  // The first address found is the one used. It is copied out because the list is released below;
  // sockaddr_storage has room for IPv4 and IPv6.
  std::memcpy(&resolved.address, found->ai_addr, found->ai_addrlen);
  resolved.length = found->ai_addrlen;
  ::freeaddrinfo(found);
  return resolved;
}

}  // namespace fchost
