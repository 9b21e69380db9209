#pragma once

#include <sys/socket.h>

#include <cstddef>
#include <optional>
#include <string>

#include "snmp/snmp_library.h"

namespace fc {

// Answers are taken only from the cabinet: over UDP from the peer's own
// address and port, and in SNMPv1/v2c with the community of the request.
// Anything else is dropped before the library matches it to a request, so
// the request goes on waiting as if nothing had come. The checks are the
// session's parse hooks (see OpenSession); TCP peers are connected and pass.

// The community an answer to a request made with `settings` must carry, for
// the exchange engine to compare on the answer's bytes: SNMPv1/v2c's; none
// for SNMPv3.
std::optional<std::string> ExpectedCommunity(const netsnmp_session& settings);

// Same address and port (IPv4 or IPv6); an IPv4 address and its
// IPv4-mapped IPv6 form are one address.
bool SameEndpoint(const sockaddr* a, const sockaddr* b);

// Pre-parse hook: the datagram's source (`opaque`, the transport's address
// pair) is the transport's peer. 1 keeps the packet, 0 drops it.
int AnswerFromPeer(netsnmp_session* session, netsnmp_transport* transport, void* opaque,
                   int opaqueLength);

// Post-parse hook: an SNMPv1/v2c message carries the session's community;
// SNMPv3 messages are the security model's to check. 1 keeps, 0 drops.
int AnswerWithCommunity(netsnmp_session* session, netsnmp_pdu* pdu, int parseResult);

}  // namespace fc
