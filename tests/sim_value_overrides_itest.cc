// Values the simulated cabinet changes while its snmpd runs.
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "record/field_map.h"
#include "sim/cabinet_profile.h"
#include "sim/snmp_get.h"
#include "sim/snmp_set.h"
#include "sim/value_overrides.h"

namespace {

const fc::FieldEntry& Field(const std::string& name) {
  // The result refers to the entry in kFieldMap itself, so an override can keep its address. An
  // unknown name throws instead of yielding a wrong field.
  for (const fc::FieldEntry& field : fc::kFieldMap) {
    if (name == field.name) return field;
  }
  throw std::logic_error("no field " + name);
}

// Failures come back as text in parentheses, so a failed comparison shows the cause: an INTEGER,
// for example, reads as "(type 2)".
std::string Served(const sim::SnmpdAgent& agent, const std::string& oid) {
  const fc::PduHandle response = sim::SnmpGet(agent.Address(), "Vantor57", oid, 500000);
  if (!response || !response->variables) return "(no answer)";
  const netsnmp_variable_list* var = response->variables;
  if (var->type != ASN_OCTET_STR) return "(type " + std::to_string(var->type) + ")";
  return std::string(reinterpret_cast<const char*>(var->val.string), var->val_len);
}

TEST(SimValueOverridesAgent, EachCycleServesItsValueAndTheLastOneStays) {
  // Three values make t1_c07 a step list and thus writable; the single value of t1_c08 stays
  // fixed.
  const std::vector<sim::FieldOverride> overrides = {{&Field("t1_c07"), {"240", "251", "1e2"}},
                                                     {&Field("t1_c08"), {"7"}}};
  sim::SnmpdAgent agent(sim::CabinetVariablesWith(overrides));
  const std::string stepped = sim::CabinetOid(1, 7), fixed = sim::CabinetOid(1, 8);
  EXPECT_EQ(Served(agent, stepped), "240");
  EXPECT_EQ(Served(agent, fixed), "7");
  // Indexed by cycle: 0 to 2 take the list's values in turn, and cycle 3, past its end, still
  // reads 1e2.
  const std::vector<std::string> expected = {"240", "251", "1e2", "1e2"};
  for (long cycle = 0; cycle < 4; ++cycle) {
    sim::ServeCycle(agent, overrides, cycle);
    EXPECT_EQ(Served(agent, stepped), expected[cycle]) << cycle;
    EXPECT_EQ(Served(agent, fixed), "7");
  }
  // Only the agent's own write community sets, and only the writable value.
  EXPECT_THROW(sim::SnmpSetText(agent.Address(), "Vantor57", stepped, "9", 500000),
               std::runtime_error);
  // Even the agent's own Set is refused here: t1_c08 is overridden but has one value, and column 9
  // is not overridden at all.
  EXPECT_THROW(agent.Set(fixed, "9"), std::runtime_error);
  EXPECT_THROW(agent.Set(sim::CabinetOid(1, 9), "9"), std::runtime_error);
  // Read again after the three refused sets, to show that none of them changed a value.
  EXPECT_EQ(Served(agent, stepped), "1e2");
  EXPECT_EQ(Served(agent, fixed), "7");
}

TEST(SimValueOverridesAgent, AnAgentWithoutStepListsTakesNoSet) {
  // One value is no step list, so nothing is writable and Set must throw.
  sim::SnmpdAgent agent(sim::CabinetVariablesWith({{&Field("t1_c07"), {"240"}}}));
  EXPECT_THROW(agent.Set(sim::CabinetOid(1, 7), "9"), std::runtime_error);
  EXPECT_EQ(Served(agent, sim::CabinetOid(1, 7)), "240");
}

}  // namespace
