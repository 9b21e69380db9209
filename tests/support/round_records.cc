/*
 * Builds records by raw byte offset with recognisable contents, and turns a record into bytes that
 * tests can compare.
 */
#include "support/round_records.h"

#include <cstddef>
#include <cstring>

namespace round_test {

feedercabinet_Data_t PatternRecord(uint32_t id, float fill, unsigned char stampByte) {
  feedercabinet_Data_t record;
  auto* bytes = reinterpret_cast<unsigned char*>(&record);
  std::memset(bytes, 0, sizeof(record));
  std::memcpy(bytes, &id, sizeof(id));
  for (std::size_t offset = 4; offset < 444; offset += sizeof(float)) {
    std::memcpy(bytes + offset, &fill, sizeof(fill));
  }
  // The fraction is dropped first: a fill of 27.5 gives 27, then 1, so 'B'.
  const char letter = static_cast<char>('A' + static_cast<int>(fill) % 26);
  for (std::size_t offset = 444; offset < 732; offset += 48) {
    // Fills 47 of each 48 bytes; the last stays zero from the memset and ends the text.
    std::memset(bytes + offset, letter, 47);
  }
  std::memset(record.sample_time, stampByte, sizeof(record.sample_time));
  return record;
}

std::vector<unsigned char> Bytes(const feedercabinet_Data_t& record) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(&record);
  return std::vector<unsigned char>(bytes, bytes + sizeof(record));
}

}  // namespace round_test
