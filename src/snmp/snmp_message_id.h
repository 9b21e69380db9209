#pragma once

#include <cstddef>
#include <optional>

namespace fc {

// The id an answer carries, read from its first bytes without the library:
// in SNMPv1 and SNMPv2c (version 0 or 1) the request-id of its PDU, in
// SNMPv3 (version 3) the msgID of its header. Nothing for anything else:
// another version, a truncated or malformed encoding, an indefinite or
// oversized length, an id of more than 8 bytes. Reads at most `length`
// bytes of `bytes`; what follows the id is not looked at. Pure.
std::optional<long> PeekMessageId(const unsigned char* bytes, std::size_t length);

}  // namespace fc
