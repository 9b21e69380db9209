#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sim {

// The few parts of BER that an SNMP message needs, both ways. Pure.

// BER tags of SNMP messages.
enum BerTag : uint8_t {
  kBerInteger = 0x02,
  kBerOctetString = 0x04,
  kBerNull = 0x05,
  kBerOid = 0x06,
  kBerSequence = 0x30,
  kBerGetRequest = 0xa0,
  kBerResponse = 0xa2,
  kBerSetRequest = 0xa3,
  kBerReport = 0xa8,
};

// One TLV: `tag`, its definite length, then `content`.
std::string BerTlv(uint8_t tag, const std::string& content);
std::string BerInteger(long long value);
std::string BerOctets(const std::string& bytes);
// Sub-identifiers as given; throws std::invalid_argument for fewer than 2.
std::string BerOid(const std::vector<uint32_t>& parts);

// A view of BER bytes read one TLV at a time. Reads never go past the end:
// a malformed or short element makes Next() return nothing.
class BerReader {
 public:
  struct Element {
    uint8_t tag;
    const unsigned char* content;
    std::size_t length;
  };

  BerReader(const unsigned char* bytes, std::size_t length) : p_(bytes), end_(bytes + length) {}
  explicit BerReader(const Element& element)
      : BerReader(element.content, element.length) {}

  std::optional<Element> Next();
  bool AtEnd() const { return p_ == end_; }

 private:
  const unsigned char* p_;
  const unsigned char* end_;
};

// An INTEGER's value (at most 8 content bytes), or nothing.
std::optional<long long> BerIntegerValue(const BerReader::Element& element);
// An OBJECT IDENTIFIER's sub-identifiers, or nothing.
std::optional<std::vector<uint32_t>> BerOidValue(const BerReader::Element& element);

}  // namespace sim
