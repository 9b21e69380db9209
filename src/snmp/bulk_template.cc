#include "snmp/bulk_template.h"

#include <cstdint>

namespace fc {
namespace {

constexpr std::size_t kMaxNameLength = 128;
constexpr std::size_t kMaxMessage = 0xffff;

std::size_t LengthSize(std::size_t length) {
  if (length < 0x80) return 1;
  return length <= 0xff ? 2 : 3;
}

std::size_t TlvSize(std::size_t content) { return 1 + LengthSize(content) + content; }

std::size_t IntegerSize(long value) {
  std::size_t size = 1;
  // Shortest two's complement: drop a leading byte while the next one's
  // top bit repeats it.
  while (size < sizeof(long)) {
    const long rest = value >> (8 * size - 1);
    if (rest == 0 || rest == -1) break;
    ++size;
  }
  return size;
}

std::size_t SubIdentifierSize(std::uint64_t value) {
  std::size_t size = 1;
  while (value >= 0x80) {
    value >>= 7;
    ++size;
  }
  return size;
}

class Writer {
 public:
  explicit Writer(unsigned char* at) : at_(at) {}

  void Head(unsigned char tag, std::size_t length) {
    *at_++ = tag;
    if (length < 0x80) {
      *at_++ = static_cast<unsigned char>(length);
    } else if (length <= 0xff) {
      *at_++ = 0x81;
      *at_++ = static_cast<unsigned char>(length);
    } else {
      *at_++ = 0x82;
      *at_++ = static_cast<unsigned char>(length >> 8);
      *at_++ = static_cast<unsigned char>(length);
    }
  }
  void Integer(long value) {
    const std::size_t size = IntegerSize(value);
    Head(ASN_INTEGER, size);
    for (std::size_t i = size; i-- > 0;) *at_++ = static_cast<unsigned char>(value >> (8 * i));
  }
  void SubIdentifier(std::uint64_t value) {
    for (std::size_t i = SubIdentifierSize(value); i-- > 1;) {
      *at_++ = static_cast<unsigned char>(0x80 | ((value >> (7 * i)) & 0x7f));
    }
    *at_++ = static_cast<unsigned char>(value & 0x7f);
  }
  void Bytes(const unsigned char* bytes, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i) *at_++ = bytes[i];
  }
  unsigned char* at() const { return at_; }

 private:
  unsigned char* at_;
};

}  // namespace

bool EncodeGetBulk(const unsigned char* community, std::size_t communityLength, long requestId,
                   const BulkRequest& request, std::vector<unsigned char>* bytes) {
  const oid* name = request.name;
  const std::size_t length = request.nameLength;
  if (name == nullptr || length < 2 || length > kMaxNameLength) return false;
  if (name[0] > 2 || (name[0] < 2 && name[1] >= 40)) return false;
  if (community == nullptr && communityLength != 0) return false;
  const std::uint64_t first = name[0] * 40 + name[1];
  if (first > 0xffffffffu) return false;
  std::size_t nameSize = SubIdentifierSize(first);
  for (std::size_t i = 2; i < length; ++i) {
    if (name[i] > 0xffffffffu) return false;
    nameSize += SubIdentifierSize(name[i]);
  }
  // Inside out: the binding, the list, the PDU, the message.
  const std::size_t binding = TlvSize(nameSize) + 2;
  const std::size_t list = TlvSize(binding);
  // An INTEGER's length fits its one length byte.
  const std::size_t pdu = 2 + IntegerSize(requestId) + 2 + IntegerSize(request.nonRepeaters) + 2 +
                          IntegerSize(request.maxRepetitions) + TlvSize(list);
  const std::size_t message = 3 + TlvSize(communityLength) + TlvSize(pdu);
  if (communityLength > kMaxMessage || TlvSize(message) >= kMaxMessage) return false;
  bytes->resize(TlvSize(message));
  Writer out(bytes->data());
  out.Head(ASN_SEQUENCE | ASN_CONSTRUCTOR, message);
  out.Integer(SNMP_VERSION_2c);
  out.Head(ASN_OCTET_STR, communityLength);
  out.Bytes(community, communityLength);
  out.Head(SNMP_MSG_GETBULK, pdu);
  out.Integer(requestId);
  out.Integer(request.nonRepeaters);
  out.Integer(request.maxRepetitions);
  out.Head(ASN_SEQUENCE | ASN_CONSTRUCTOR, TlvSize(binding));
  out.Head(ASN_SEQUENCE | ASN_CONSTRUCTOR, binding);
  out.Head(ASN_OBJECT_ID, nameSize);
  out.SubIdentifier(first);
  for (std::size_t i = 2; i < length; ++i) out.SubIdentifier(name[i]);
  out.Head(ASN_NULL, 0);
  return out.at() == bytes->data() + bytes->size();
}

}  // namespace fc
