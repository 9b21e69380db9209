/*
 * Derives served variables and the record bytes they must produce from the same field map, so
 * tests can compare a decoded record with an expected one. Served computes both sides from the
 * entry's index and the generation. MappedValues collects them over a zeroed record, and Overlay
 * rewrites the chosen fields of an existing record and leaves the rest alone. Expect and Untimed
 * then bring a record into the form used for comparison.
 */
#include "support/snmp_cabinet_values.h"

#include <cstring>

#include "record/field_map.h"
#include "support/snmp_device.h"

namespace fc_test {
namespace {

void PutFloat(std::vector<unsigned char>& record, std::size_t offset, float value) {
  // Copied bytewise because a field's offset need not be aligned for a float.
  std::memcpy(record.data() + offset, &value, sizeof(value));
}

// The served variable for map entry `i`, and the field bytes it must give.
sim::AgentVariable Served(std::size_t i, int generation, std::vector<unsigned char>& record) {
  const fc::FieldEntry& entry = fc::kFieldMap[i];
  const std::string name = OidText(Cell(entry.table, entry.column));
  const long g = generation;
  if (entry.kind == fc::FieldKind::kText) {
    std::string text = "text " + std::string(entry.name) + " #" + std::to_string(g);
    if (i % 3 == 0) text += std::string(60, '=');          // longer than the field
    if (i % 3 == 1) text += std::string("\0nul", 4);       // bytes as they are
    // Clearing all 48 bytes and copying at most 47 keeps a final NUL and leaves no tail of an
    // earlier, longer text. The served variable keeps the uncut text.
    std::memset(record.data() + entry.offset, 0, 48);
    std::memcpy(record.data() + entry.offset, text.data(), std::min<std::size_t>(text.size(), 47));
    return {name, sim::VarType::kOctetString, text};
  }
  const long k = static_cast<long>(i) + 1;
  switch (i % 5) {
    case 0: {
      // Negative values exercise the sign: k = 6 with generation 1 gives -6055.
      const long value = -(k * 1009 + g);
      PutFloat(record, entry.offset, static_cast<float>(value));
      return {name, sim::VarType::kInteger, std::to_string(value)};
    }
    case 1: {
      // Lies above the signed 32-bit range, so reading it as signed would show. Floats are 256
      // apart here: k = 2 with generation 0 serves 4000015838, and the record holds 4000015872.
      const unsigned long value = 4000000000UL + static_cast<unsigned long>(k * 7919 + g);
      PutFloat(record, entry.offset, static_cast<float>(value));
      return {name, sim::VarType::kGauge, std::to_string(value)};
    }
    case 2: {
      const long value = k * 100 + g;
      PutFloat(record, entry.offset, static_cast<float>(value));
      return {name, sim::VarType::kCounter, std::to_string(value)};
    }
    case 3: {
      const long value = k * 3 + g;
      PutFloat(record, entry.offset, static_cast<float>(value));
      return {name, sim::VarType::kTimeTicks, std::to_string(value)};
    }
    default: {
      // A number sent as text, with a blank before it and a line end after it: k = 5 with
      // generation 1 serves " 6.25\r\n" for 6.25. The quarter is exact in a float, so no rounding
      // enters.
      const long whole = k + g;
      PutFloat(record, entry.offset, static_cast<float>(whole) + 0.25f);
      return {name, sim::VarType::kOctetString, " " + std::to_string(whole) + ".25\r\n"};
    }
  }
}

}  // namespace

std::string OidText(const std::vector<unsigned long>& name) {
  std::string text;
  // Each part brings its own dot, so {1, 3, 6} gives ".1.3.6" and an empty name gives an empty
  // text.
  for (unsigned long part : name) text += "." + std::to_string(part);
  return text;
}

CabinetValues MappedValues(int generation, const std::function<bool(std::size_t)>& keep) {
  CabinetValues values;
  values.record.assign(739, 0);
  for (std::size_t i = 0; i < fc::kFieldMap.size(); ++i) {
    // An empty function keeps every field; calling it would throw.
    if (keep && !keep(i)) continue;
    values.variables.push_back(Served(i, generation, values.record));
  }
  return values;
}

void Overlay(std::vector<unsigned char>& record, int generation,
             const std::function<bool(std::size_t)>& keep) {
  for (std::size_t i = 0; i < fc::kFieldMap.size(); ++i) {
    // Called for its writes to the record; the returned variable is dropped.
    if (!keep || keep(i)) Served(i, generation, record);
  }
}

std::vector<sim::AgentVariable> UnmappedVariables() {
  using sim::VarType;
  // The values all differ, so a stray one in a record points to its source. Row 4114 stands beside
  // the default row 4113, and the last name is a sibling of the walk root.
  return {
      {OidText(Cell(1, 1)), VarType::kInteger, "11"},
      {OidText(Cell(1, 4)), VarType::kOctetString, "no field"},
      {OidText(Cell(1, 52)), VarType::kInteger, "1152"},
      {OidText(Cell(1, 58)), VarType::kInteger, "1158"},
      {OidText(Cell(2, 18)), VarType::kGauge, "2218"},
      {OidText(Cell(3, 4)), VarType::kInteger, "334"},
      {OidText(Cell(3, 50)), VarType::kInteger, "3350"},
      {OidText(Cell(4, 3)), VarType::kInteger, "443"},
      {OidText(Cell(1, 2, 4114)), VarType::kInteger, "9999"},
      {OidText(Cell(3, 10, 4114)), VarType::kInteger, "9998"},
      {OidText(Under({1, 2, 2, 4113})), VarType::kInteger, "9997"},
      {OidText(Cell(6, 2)), VarType::kInteger, "9996"},
      {".1.3.6.1.4.1.2011.6.178.1.1.9.11.1.1.2.4113", VarType::kInteger, "9995"},
  };
}

std::vector<unsigned char> Expect(std::vector<unsigned char> record, uint32_t dataId) {
  std::memcpy(record.data(), &dataId, sizeof(dataId));
  return Untimed(std::move(record));
}

std::vector<unsigned char> Untimed(std::vector<unsigned char> record) {
  // Drops the last 7 of the 739 bytes, the time stamp, which would differ from run to run.
  record.resize(732);
  return record;
}

}  // namespace fc_test
