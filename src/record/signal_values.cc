/*
 * Walks kFieldMap and copies each float field of the packed record into a JSON object under its
 * entry's name, passing over the text fields.
 */
#include "record/signal_values.h"

#include <cstring>

#include "record/field_map.h"

namespace fc {

Json::Value SignalValues(const feedercabinet_Data_t& record) {
  Json::Value values(Json::objectValue);
  const auto* bytes = reinterpret_cast<const unsigned char*>(&record);
  for (const FieldEntry& field : kFieldMap) {
    if (field.kind != FieldKind::kFloat) continue;
    float value = 0;
    // Copied bytewise because the packed record does not align its floats.
    std::memcpy(&value, bytes + field.offset, sizeof(value));
    values[field.name] = static_cast<double>(value);
  }
  return values;
}

}  // namespace fc
