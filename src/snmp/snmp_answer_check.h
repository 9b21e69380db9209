#pragma once

#include <sys/socket.h>

#include <cstddef>
#include <optional>
#include <string>

#include "snmp/snmp_library.h"

namespace fc {

// Answers are taken only from the cabinet: over UDP from the peer's own
// address and port (the exchange engine compares them, SameEndpoint), and
// in SNMPv1/v2c with the community of the request (the engine on the
// answer's bytes, ExpectedCommunity; the codec and a stream session's parse
// hook, AnswerWithCommunity). Anything else is dropped before the library
// matches it to a request, so the request goes on waiting as if nothing had
// come. A stream peer is connected: what comes on it is its own.

// The community an answer to a request made with `settings` must carry, for
// the exchange engine to compare on the answer's bytes: SNMPv1/v2c's; none
// for SNMPv3.
std::optional<std::string> ExpectedCommunity(const netsnmp_session& settings);

// Same address and port (IPv4 or IPv6); an IPv4 address and its
// IPv4-mapped IPv6 form are one address.
bool SameEndpoint(const sockaddr* a, const sockaddr* b);

// Post-parse hook: an SNMPv1/v2c message carries the session's community;
// SNMPv3 messages are the security model's to check. 1 keeps, 0 drops.
int AnswerWithCommunity(netsnmp_session* session, netsnmp_pdu* pdu, int parseResult);

}  // namespace fc
