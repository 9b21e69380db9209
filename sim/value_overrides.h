#pragma once

#include <string>
#include <vector>

#include "record/field_map.h"
#include "sim/snmpd_agent.h"

namespace sim {

// What the simulated cabinet serves for one field in place of its profile
// value: values[k] in cycle k (counting from 0), the last one from then on.
struct FieldOverride {
  const fc::FieldEntry* field;
  std::vector<std::string> values;  // at least one
};

// True when the device would store `value` served as text into `field`: any
// text for a text field; for a float field a decimal number, nothing before
// or after it, within the float range.
bool ValueFitsField(const fc::FieldEntry& field, const std::string& value);

// The cabinet's variables (CabinetVariables()) with each overridden field
// served as an OCTET STRING holding its first value, writable when it has
// more than one. Throws std::invalid_argument for a value that does not fit
// its field or an override without values.
std::vector<AgentVariable> CabinetVariablesWith(const std::vector<FieldOverride>& overrides);

// Makes `agent`, started with CabinetVariablesWith(overrides), serve the
// values of `cycle` of every override that has more than one. Throws like
// SnmpdAgent::Set.
void ServeCycle(SnmpdAgent& agent, const std::vector<FieldOverride>& overrides, long cycle);

}  // namespace sim
