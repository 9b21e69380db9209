#include "record/field_map.h"

#include <cstring>

#include "record/decode.h"
#include "record/feedercabinet_data.h"

namespace fc {
namespace {

// Index from (table, column) to the entry, built once from the table so a
// lookup is two array reads.
struct FieldIndex {
  std::array<std::array<int16_t, kMaxColumn + 1>, kMaxTable + 1> slot{};

  FieldIndex() {
    for (auto& row : slot) row.fill(-1);
    for (std::size_t i = 0; i < kFieldMap.size(); ++i) {
      slot[kFieldMap[i].table][kFieldMap[i].column] = static_cast<int16_t>(i);
    }
  }
};

const FieldIndex& Index() {
  static const FieldIndex index;
  return index;
}

}  // namespace

const FieldEntry* FindField(unsigned long table, unsigned long column) {
  if (table > kMaxTable || column > kMaxColumn) return nullptr;
  const int16_t i = Index().slot[table][column];
  return i < 0 ? nullptr : &kFieldMap[static_cast<std::size_t>(i)];
}

const FieldEntry* FindField(const unsigned long* suffix, std::size_t length) {
  if (suffix == nullptr || length < 4) return nullptr;
  if (suffix[1] != 1 || suffix[3] != kRowIndex) return nullptr;
  return FindField(suffix[0], suffix[2]);
}

bool ApplyField(const FieldEntry& entry, uint8_t type, const void* value, std::size_t length,
                feedercabinet_Data_t& record) {
  // Fields of the packed record are not aligned: write bytes, not lvalues.
  unsigned char* field = reinterpret_cast<unsigned char*>(&record) + entry.offset;
  if (entry.kind == FieldKind::kFloat) {
    const auto number = DecodeFloat(type, value, length);
    if (!number) return false;
    std::memcpy(field, &*number, sizeof(float));
    return true;
  }
  const auto text = DecodeText(type, value, length);
  if (!text) return false;
  std::memcpy(field, text->data(), text->size());
  return true;
}

}  // namespace fc
