/*
 * Turns a peer name into a socket address in two stages: a known transport prefix is split off,
 * then net-snmp's parser for the matching address family resolves the rest. No prefix, or udp,
 * selects IPv4, and the three udp6 spellings select IPv6. Other transports give nothing before the
 * library lock is taken, so only a real lookup can wait on it.
 */
#include "snmp/udp_peer_name.h"
#include "snmp/snmp_client.h"

#include <netinet/in.h>

#include <cstring>
#include <utility>

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/library/snmpIPv4BaseDomain.h>
#include <net-snmp/library/snmpIPv6BaseDomain.h>

#include "snmp/snmp_library.h"

namespace fc {
namespace {

// The prefix up to the first colon, when it names a transport domain: a
// bare IPv6 address has colons too, but no letters before its first one.
std::pair<std::string, std::string> SplitDomain(const std::string& peerName) {
  const std::size_t colon = peerName.find(':');
  if (colon == std::string::npos || colon == 0) return {"", peerName};
  const std::string prefix = peerName.substr(0, colon);
  for (char c : prefix) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) {
      return {"", peerName};
    }
  }
  static const char* const kDomains[] = {"udp",  "udp6",  "udpv6", "udpipv6", "tcp", "tcp6",
                                         "tcpv6", "tcpipv6", "unix", "ipx",   "aal5pvc", "pvc",
                                         "dtlsudp", "tlstcp", "ssh",  "callback", "alias"};
  std::string lower;
  for (char c : prefix) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  for (const char* domain : kDomains) {
    if (lower == domain) return {lower, peerName.substr(colon + 1)};
  }
  // Letters alone do not make a domain: in "cabinet:1161" the prefix is not listed, so the whole
  // text stays host and port.
  return {"", peerName};
}

}  // namespace

std::optional<UdpPeer> UdpPeerOf(const std::string& peerName) {
  const auto [domain, rest] = SplitDomain(peerName);
  UdpPeer peer;
  if (domain.empty() || domain == "udp") {
    sockaddr_in v4{};
    const LibraryLock lock;
    if (netsnmp_sockaddr_in2(&v4, rest.c_str(), nullptr) != 1) return std::nullopt;
    std::memcpy(&peer.address, &v4, sizeof(v4));
    peer.length = sizeof(v4);
    return peer;
  }
  if (domain == "udp6" || domain == "udpv6" || domain == "udpipv6") {
    sockaddr_in6 v6{};
    const LibraryLock lock;
    if (netsnmp_sockaddr_in6_2(&v6, rest.c_str(), nullptr) != 1) return std::nullopt;
    std::memcpy(&peer.address, &v6, sizeof(v6));
    peer.length = sizeof(v6);
    return peer;
  }
  return std::nullopt;
}

}  // namespace fc
