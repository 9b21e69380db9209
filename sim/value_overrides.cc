/*
 * Serves test values in place of the cabinet's profile. CabinetVariablesWith checks the overrides
 * and puts each first value into the variable list an agent starts with; ServeCycle later sets the
 * value due in a cycle on that running agent. Both build the identifier from the field's table and
 * column, so they reach the same variable.
 */
#include "sim/value_overrides.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <stdexcept>

#include "sim/cabinet_profile.h"

namespace sim {
namespace {

// With three values, cycle 1 gives values[1], cycle 7 gives values[2] and a negative cycle
// values[0]. The list must not be empty, or size() - 1 wraps.
const std::string& ValueOfCycle(const FieldOverride& given, long cycle) {
  const std::size_t last = given.values.size() - 1;
  return given.values[cycle < 0 ? 0 : std::min(static_cast<std::size_t>(cycle), last)];
}

void Check(const FieldOverride& given) {
  if (given.field == nullptr || given.values.empty()) {
    throw std::invalid_argument("a value override needs a field and a value");
  }
  for (const std::string& value : given.values) {
    if (!ValueFitsField(*given.field, value)) {
      throw std::invalid_argument(std::string("'") + value + "' is no value for " +
                                  given.field->name);
    }
  }
}

}  // namespace

bool ValueFitsField(const fc::FieldEntry& field, const std::string& value) {
  if (field.kind == fc::FieldKind::kText) return true;
  // Shuts out what strtod would accept: leading blanks, hexadecimal, "inf" and "nan".
  if (value.empty() || value.find_first_not_of("0123456789+-.eE") != std::string::npos) {
    return false;
  }
  char* end = nullptr;
  const double number = std::strtod(value.c_str(), &end);
  // "1.2.3" stops short of the end; "1e39" is finite as a double but beyond float.
  return *end == '\0' && std::isfinite(number) &&
         std::fabs(number) <= std::numeric_limits<float>::max();
}

std::vector<AgentVariable> CabinetVariablesWith(const std::vector<FieldOverride>& overrides) {
  for (const FieldOverride& given : overrides) Check(given);
  std::vector<AgentVariable> variables = CabinetVariables();
  for (const FieldOverride& given : overrides) {
    const std::string oid = CabinetOid(given.field->table, given.field->column);
    for (AgentVariable& variable : variables) {
      if (variable.oid != oid) continue;
      // Text suits both kinds: the device reads a number from it too.
      variable.type = VarType::kOctetString;
      variable.value = given.values.front();
      variable.writable = given.values.size() > 1;
    }
  }
  return variables;
}

void ServeCycle(SnmpdAgent& agent, const std::vector<FieldOverride>& overrides, long cycle) {
  for (const FieldOverride& given : overrides) {
    // A lone value is served from the start, by a variable that is not writable.
    if (given.values.size() < 2) continue;
    agent.Set(CabinetOid(given.field->table, given.field->column),
              ValueOfCycle(given, cycle));
  }
}

}  // namespace sim
