#pragma once

#include <string>
#include <vector>

#include "record/field_map.h"
#include "sim/snmpd_agent.h"

namespace sim {

// A plausible three-phase feeder cabinet with a 630 A incomer, as its agent
// serves it: the row 4113 of tables 1 to 5 under
// .1.3.6.1.4.1.2011.6.178.1.1.9.10, with numbers in the mix of types real
// agents use (INTEGER, Gauge32, Counter32, TimeTicks and decimal text in an
// OCTET STRING, one of them padded with a blank).

// The walk root's numeric identifier.
extern const char* const kCabinetRoot;

// Identifier of root.table.1.column.row.
std::string CabinetOid(unsigned table, unsigned column, unsigned long row = fc::kRowIndex);

// A mapped field and the variable that feeds it.
struct MappedValue {
  const fc::FieldEntry* field;
  AgentVariable variable;
};

// One variable for each of the 116 mapped fields, in the map's order.
const std::vector<MappedValue>& CabinetMappedValues();

// Everything the simulated cabinet serves: the mapped variables, plus
// columns without a field, a second row (index 4114) and a neighbouring
// subtree after the walked one, as real agents have.
std::vector<AgentVariable> CabinetVariables();

}  // namespace sim
