#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

struct feedercabinet_Data_t;

namespace fc {

enum class FieldKind : uint8_t { kFloat, kText };

// One mapped cabinet column: root.table.1.column.4113 feeds the record field
// at `offset`.
struct FieldEntry {
  uint8_t table;
  uint8_t column;
  uint16_t offset;
  FieldKind kind;
  const char* name;
};

constexpr std::size_t kFieldCount = 116;
constexpr unsigned kMaxTable = 5;
constexpr unsigned kMaxColumn = 57;
constexpr unsigned long kRowIndex = 4113;

// The whole map, in walk order (table, then column).
extern const std::array<FieldEntry, kFieldCount> kFieldMap;

// The entry for (table, column), or nullptr when the pair has no field.
const FieldEntry* FindField(unsigned long table, unsigned long column);

// The entry for the four sub-identifiers that follow the walk root
// (table, 1, column, 4113), or nullptr. Anything beyond them is not examined.
const FieldEntry* FindField(const unsigned long* suffix, std::size_t length);

// Decodes one variable into the entry's field of `record` by the entry's
// kind. True when a value was stored; a refused value changes nothing.
bool ApplyField(const FieldEntry& entry, uint8_t type, const void* value, std::size_t length,
                feedercabinet_Data_t& record);

}  // namespace fc
