#pragma once

#include <cstddef>
#include <optional>

namespace fc {

// What an answer's first bytes say: its version, its id and, in SNMPv1 and
// SNMPv2c, where its community lies in those bytes.
struct MessageHead {
  long version = 0;
  long id = 0;
  const unsigned char* community = nullptr;  // inside the bytes read; null for SNMPv3
  std::size_t communityLength = 0;
};

// The head of an answer, read as PeekMessageId reads it. Pure.
std::optional<MessageHead> PeekMessageHead(const unsigned char* bytes, std::size_t length);

// The id an answer carries, read from its first bytes without the library:
// in SNMPv1 and SNMPv2c (version 0 or 1) the request-id of its PDU, in
// SNMPv3 (version 3) the msgID of its header. Nothing for anything else:
// another version, a truncated or malformed encoding, an indefinite or
// oversized length, an id of more than 8 bytes. Reads at most `length`
// bytes of `bytes`; what follows the id is not looked at. Pure.
std::optional<long> PeekMessageId(const unsigned char* bytes, std::size_t length);

}  // namespace fc
