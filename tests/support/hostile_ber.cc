/*
 * Encodes and decodes the BER that SNMP messages are made of. Encoding works from the inside out:
 * number and name helpers produce content, Tlv puts tag and length before it, and Response nests
 * the results. Decoding goes the other way, with ParseRequest opening a Reader on the content of
 * each enclosing element. Malformed input ends decoding with an empty result, while the encoders
 * do not check whether their values make sense together.
 */
#include "support/hostile_ber.h"

namespace fc_test::ber {
namespace {

// Below 128 the length is its own single byte. Above that, a first byte of 0x80 plus the byte
// count comes before the big-endian length: 300 becomes 82 01 2C.
std::string Length(std::size_t n) {
  if (n < 0x80) return std::string(1, static_cast<char>(n));
  std::string bytes;
  while (n > 0) {
    bytes.insert(bytes.begin(), static_cast<char>(n & 0xFF));
    n >>= 8;
  }
  return std::string(1, static_cast<char>(0x80 | bytes.size())) + bytes;
}

// Seven bits go in each byte, the highest group first, and every byte but the last has its top bit
// set: 300 becomes 82 2C.
std::string Base128(unsigned long value) {
  std::string out(1, static_cast<char>(value & 0x7F));
  for (value >>= 7; value > 0; value >>= 7) {
    out.insert(out.begin(), static_cast<char>(0x80 | (value & 0x7F)));
  }
  return out;
}

// Walks the elements of one string in order. It keeps a reference, so the string must outlive the
// reader and stay unchanged while it is in use.
class Reader {
 public:
  explicit Reader(const std::string& bytes) : bytes_(bytes) {}
  bool AtEnd() const { return pos_ >= bytes_.size(); }

  // The next element's tag and content; false on malformed input.
  bool Next(uint8_t* tag, std::string* content) {
    if (pos_ + 2 > bytes_.size()) return false;
    *tag = static_cast<uint8_t>(bytes_[pos_++]);
    std::size_t length = static_cast<uint8_t>(bytes_[pos_++]);
    if (length & 0x80) {
      const std::size_t count = length & 0x7F;
      // A count of 0 would be the indefinite form, which is refused. At most four length bytes are
      // taken, so the value fits in 32 bits.
      if (count == 0 || count > 4 || pos_ + count > bytes_.size()) return false;
      length = 0;
      for (std::size_t i = 0; i < count; ++i) length = (length << 8) | static_cast<uint8_t>(bytes_[pos_++]);
    }
    // Comparing with what is left avoids adding a large length to pos_; pos_ is never past the end
    // here, so the subtraction cannot wrap.
    if (length > bytes_.size() - pos_) return false;
    content->assign(bytes_, pos_, length);
    pos_ += length;
    return true;
  }

  bool Expect(uint8_t want, std::string* content) {
    uint8_t tag = 0;
    return Next(&tag, content) && tag == want;
  }

 private:
  const std::string& bytes_;
  std::size_t pos_ = 0;
};

long DecodeInteger(const std::string& content) {
  // Starting from -1 when the top bit is set extends the sign: FF gives -1, while 00 80 gives 128.
  // Empty content gives 0.
  long value = content.empty() || !(content[0] & 0x80) ? 0 : -1;
  for (char c : content) value = static_cast<long>((static_cast<unsigned long>(value) << 8) | static_cast<uint8_t>(c));
  return value;
}

Oid DecodeOid(const std::string& content) {
  Oid name;
  unsigned long value = 0;
  for (char c : content) {
    value = (value << 7) | (static_cast<uint8_t>(c) & 0x7F);
    if (static_cast<uint8_t>(c) & 0x80) continue;
    // The first number packs two parts as 40 times the first plus the second: 43 gives 1.3. From
    // 80 up the first part is 2 and the second may be large, so 1079 gives 2.999.
    if (name.empty()) {
      name.push_back(value < 80 ? value / 40 : 2);
      name.push_back(value < 80 ? value % 40 : value - 80);
    } else {
      name.push_back(value);
    }
    value = 0;
  }
  return name;
}

bool ReadInteger(Reader& reader, long* value) {
  std::string content;
  if (!reader.Expect(0x02, &content)) return false;
  *value = DecodeInteger(content);
  return true;
}

}  // namespace

std::string Tlv(uint8_t tag, const std::string& content) {
  return std::string(1, static_cast<char>(tag)) + Length(content.size()) + content;
}

std::string Integer(long value, uint8_t tag) {
  std::string bytes;
  for (;;) {
    bytes.insert(bytes.begin(), static_cast<char>(value & 0xFF));
    const long rest = value >> 8;
    const bool signBit = (bytes.front() & 0x80) != 0;
    // Stops once the remaining bits only repeat the sign of the front byte, which gives the
    // shortest form. For 128 the byte 80 alone would read as negative, so another round makes it
    // 00 80; -129 becomes FF 7F.
    if ((rest == 0 && !signBit) || (rest == -1 && signBit)) break;
    value = rest;
  }
  return Tlv(tag, bytes);
}

std::string Unsigned(unsigned long value, uint8_t tag) {
  std::string bytes;
  do {
    bytes.insert(bytes.begin(), static_cast<char>(value & 0xFF));
    value >>= 8;
  } while (value > 0);
  // A leading zero keeps a value with its top bit set from reading as negative: 128 becomes 00 80.
  if (bytes.front() & 0x80) bytes.insert(bytes.begin(), '\0');
  return Tlv(tag, bytes);
}

std::string OidContent(const Oid& name) {
  // Two parts are needed for the packed first number. A single part is encoded as if a 0 followed
  // it, and an empty name gives empty content.
  if (name.size() < 2) return name.empty() ? std::string() : Base128(name[0] * 40);
  std::string out = Base128(name[0] * 40 + name[1]);
  for (std::size_t i = 2; i < name.size(); ++i) out += Base128(name[i]);
  return out;
}

std::string ObjectId(const Oid& name) { return Tlv(0x06, OidContent(name)); }

std::optional<Request> ParseRequest(const std::string& datagram) {
  Request request;
  std::string message, field, pdu;
  Reader outer(datagram);
  if (!outer.Expect(0x30, &message)) return std::nullopt;
  Reader body(message);
  if (!ReadInteger(body, &request.version) || !body.Expect(0x04, &request.community)) {
    return std::nullopt;
  }
  // The tag is stored, not checked, so the caller can tell a get from a GetBulk.
  if (!body.Next(&request.pduType, &pdu)) return std::nullopt;
  Reader fields(pdu);
  std::string list;
  if (!ReadInteger(fields, &request.requestId) || !ReadInteger(fields, &request.nonRepeaters) ||
      !ReadInteger(fields, &request.maxRepetitions) || !fields.Expect(0x30, &list)) {
    return std::nullopt;
  }
  Reader vars(list);
  while (!vars.AtEnd()) {
    std::string bind, name, value;
    uint8_t valueTag = 0;
    if (!vars.Expect(0x30, &bind)) return std::nullopt;
    Reader pair(bind);
    if (!pair.Expect(0x06, &name) || !pair.Next(&valueTag, &value)) return std::nullopt;
    // Both lists grow together, so the same index in each refers to the same variable.
    request.names.push_back(DecodeOid(name));
    request.valueTags.push_back(valueTag);
  }
  return request;
}

std::string Response(uint8_t pduType, long version, const std::string& community, long requestId,
                     long errorStatus, long errorIndex, const std::vector<Var>& vars) {
  std::string list;
  for (const Var& var : vars) list += Tlv(0x30, ObjectId(var.name) + var.value);
  const std::string pdu = Integer(requestId) + Integer(errorStatus) + Integer(errorIndex) +
                          Tlv(0x30, list);
  return Tlv(0x30, Integer(version) + Tlv(0x04, community) + Tlv(pduType, pdu));
}

}  // namespace fc_test::ber
