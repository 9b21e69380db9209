/*
 * Encodes and decodes the BER elements used in SNMP messages. The builders return complete
 * elements as strings, so nested structures are made from the inside out: finished elements are
 * joined and passed to BerTlv as content, which fixes the length. For reading, BerReader steps
 * over elements without copying, and the value functions check the tag before decoding. Elements
 * point into the caller's buffer, which must outlive them.
 */
#include "sim/ber.h"

#include <stdexcept>

namespace sim {
namespace {

// Lengths below 128 take one byte. Longer ones get a count byte with the top bit set, then the
// length, high byte first: 300 becomes 82 01 2C.
std::string LengthBytes(std::size_t length) {
  if (length < 0x80) return std::string(1, static_cast<char>(length));
  std::string bytes;
  for (std::size_t left = length; left > 0; left >>= 8) {
    bytes.insert(bytes.begin(), static_cast<char>(left & 0xff));
  }
  return std::string(1, static_cast<char>(0x80 | bytes.size())) + bytes;
}

// Seven bits per byte, high group first, with the top bit on all but the last: 2011 becomes 8F 5B.
void AppendBase128(std::string& out, uint32_t value) {
  std::string bytes(1, static_cast<char>(value & 0x7f));
  for (value >>= 7; value > 0; value >>= 7) {
    bytes.insert(bytes.begin(), static_cast<char>(0x80 | (value & 0x7f)));
  }
  out += bytes;
}

}  // namespace

std::string BerTlv(uint8_t tag, const std::string& content) {
  return std::string(1, static_cast<char>(tag)) + LengthBytes(content.size()) + content;
}

std::string BerInteger(long long value) {
  std::string bytes;
  for (int i = 0; i < 8; ++i) {
    bytes.insert(bytes.begin(), static_cast<char>(value & 0xff));
    value >>= 8;
    // Stopping also requires the right sign bit: 128 needs 00 80, since 80 alone would read as
    // -128.
    const auto lead = static_cast<unsigned char>(bytes.front());
    // Shortest two's complement form.
    if ((value == 0 && !(lead & 0x80)) || (value == -1 && (lead & 0x80))) break;
  }
  return BerTlv(kBerInteger, bytes);
}

std::string BerOctets(const std::string& bytes) { return BerTlv(kBerOctetString, bytes); }

std::string BerOid(const std::vector<uint32_t>& parts) {
  // The first two parts share one number, 40 * first + second. Under 0 or 1 the second must stay
  // below 40, or 1.40 would encode to 80, the same as 2.0.
  if (parts.size() < 2 || parts[0] > 2 || (parts[0] < 2 && parts[1] > 39)) {
    throw std::invalid_argument("an object identifier needs two valid leading parts");
  }
  std::string content;
  AppendBase128(content, parts[0] * 40 + parts[1]);
  for (std::size_t i = 2; i < parts.size(); ++i) AppendBase128(content, parts[i]);
  return BerTlv(kBerOid, content);
}

std::optional<BerReader::Element> BerReader::Next() {
  if (end_ - p_ < 2) return std::nullopt;
  const uint8_t tag = p_[0];
  std::size_t length = p_[1];
  const unsigned char* content = p_ + 2;
  if (length & 0x80) {
    const std::size_t count = length & 0x7f;
    if (count == 0 || count > 4 || static_cast<std::size_t>(end_ - content) < count) {
      return std::nullopt;
    }
    length = 0;
    for (std::size_t i = 0; i < count; ++i) length = (length << 8) | content[i];
    content += count;
  }
  if (static_cast<std::size_t>(end_ - content) < length) return std::nullopt;
  // The position moves only on success, so after a malformed element AtEnd() stays false.
  p_ = content + length;
  return Element{tag, content, length};
}

std::optional<long long> BerIntegerValue(const BerReader::Element& element) {
  if (element.tag != kBerInteger || element.length == 0 || element.length > 8) return std::nullopt;
  // Starting from -1 extends the sign: FF 7F gives -129.
  long long value = (element.content[0] & 0x80) ? -1 : 0;
  for (std::size_t i = 0; i < element.length; ++i) {
    value = static_cast<long long>((static_cast<unsigned long long>(value) << 8) |
                                   element.content[i]);
  }
  return value;
}

std::optional<std::vector<uint32_t>> BerOidValue(const BerReader::Element& element) {
  if (element.tag != kBerOid || element.length == 0) return std::nullopt;
  std::vector<uint32_t> parts;
  uint64_t value = 0;
  for (std::size_t i = 0; i < element.length; ++i) {
    value = (value << 7) | (element.content[i] & 0x7f);
    if (value > 0xffffffffULL) return std::nullopt;
    if (element.content[i] & 0x80) continue;
    if (parts.empty()) {
      // Undoes the joint first number: 43 gives 1.3, and anything from 80 up belongs to 2, so 1079
      // gives 2.999.
      const uint32_t first = value < 80 ? static_cast<uint32_t>(value / 40) : 2;
      parts.push_back(first);
      parts.push_back(static_cast<uint32_t>(value - first * 40));
    } else {
      parts.push_back(static_cast<uint32_t>(value));
    }
    value = 0;
  }
  if (element.content[element.length - 1] & 0x80) return std::nullopt;
  return parts;
}

}  // namespace sim
