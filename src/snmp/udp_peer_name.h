#pragma once

#include <optional>
#include <string>

#include "snmp/exchange_conversation.h"

namespace fc {

// The UDP address of a peer name in the library's syntax: "host[:port]" or
// "udp:host[:port]" for IPv4, "udp6:", "udpv6:" or "udpipv6:" before an
// IPv6 address or name; the port is 161 unless given. Nothing for a stream
// peer (its prefix names TCP or another transport) or a name that does not
// resolve. Looks the name up with the library's own parser, under the
// library lock, which a name lookup may hold for as long as it takes.
std::optional<UdpPeer> UdpPeerOf(const std::string& peerName);

}  // namespace fc
