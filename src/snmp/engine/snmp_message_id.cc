#include "snmp/engine/snmp_message_id.h"

#include <cstdint>

namespace fc {
namespace {

constexpr unsigned char kInteger = 0x02;
constexpr unsigned char kSequence = 0x30;
// GetRequest (0xA0) to Report (0xA8): the PDUs that carry a request-id.
constexpr unsigned char kFirstPdu = 0xA0;
constexpr unsigned char kLastPdu = 0xA8;

// A cursor over the bytes still to read.
struct Reader {
  const unsigned char* at;
  std::size_t left;
};

// One tag and length; on success `content` is the value's extent, which
// lies inside `from`, and `from` moves past the header only.
bool Header(Reader& from, unsigned char& tag, Reader& content) {
  if (from.left < 2) return false;
  tag = from.at[0];
  std::size_t length = from.at[1];
  std::size_t used = 2;
  if (length & 0x80) {
    const std::size_t count = length & 0x7F;
    // Indefinite lengths are not DER, and no datagram needs more than 4.
    if (count == 0 || count > 4 || from.left < 2 + count) return false;
    length = 0;
    for (std::size_t i = 0; i < count; ++i) length = (length << 8) | from.at[2 + i];
    used += count;
  }
  if (length > from.left - used) return false;
  content = {from.at + used, length};
  from = {from.at + used, from.left - used};
  return true;
}

// Moves `from` past a value whose content is `content`.
void Skip(Reader& from, const Reader& content) {
  const std::size_t consumed = static_cast<std::size_t>(content.at - from.at) + content.left;
  from = {from.at + consumed, from.left - consumed};
}

bool Integer(Reader& from, long& value) {
  unsigned char tag = 0;
  Reader content{};
  if (!Header(from, tag, content) || tag != kInteger) return false;
  if (content.left == 0 || content.left > sizeof(std::int64_t)) return false;
  // Two's complement, sign-extended from the first byte.
  std::uint64_t bits = (content.at[0] & 0x80) ? ~std::uint64_t{0} : 0;
  for (std::size_t i = 0; i < content.left; ++i) bits = (bits << 8) | content.at[i];
  value = static_cast<long>(static_cast<std::int64_t>(bits));
  Skip(from, content);
  return true;
}

bool Constructed(Reader& from, unsigned char first, unsigned char last, Reader& content) {
  unsigned char tag = 0;
  return Header(from, tag, content) && tag >= first && tag <= last;
}

}  // namespace

std::optional<MessageHead> PeekMessageHead(const unsigned char* bytes, std::size_t length) {
  if (bytes == nullptr) return std::nullopt;
  Reader datagram{bytes, length};
  Reader message{};
  if (!Constructed(datagram, kSequence, kSequence, message)) return std::nullopt;
  MessageHead head;
  if (!Integer(message, head.version)) return std::nullopt;
  if (head.version == 0 || head.version == 1) {
    unsigned char tag = 0;
    Reader community{};
    if (!Header(message, tag, community) || tag != 0x04) return std::nullopt;
    Skip(message, community);
    Reader pdu{};
    if (!Constructed(message, kFirstPdu, kLastPdu, pdu) || !Integer(pdu, head.id)) {
      return std::nullopt;
    }
    head.community = community.at;
    head.communityLength = community.left;
    return head;
  }
  if (head.version == 3) {
    Reader global{};
    if (!Constructed(message, kSequence, kSequence, global) || !Integer(global, head.id)) {
      return std::nullopt;
    }
    return head;
  }
  return std::nullopt;
}

std::optional<long> PeekMessageId(const unsigned char* bytes, std::size_t length) {
  const std::optional<MessageHead> head = PeekMessageHead(bytes, length);
  if (!head) return std::nullopt;
  return head->id;
}

}  // namespace fc
