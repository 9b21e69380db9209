/*
 * Checks the override rules without starting an agent: which texts a field accepts, how overrides
 * change the cabinet's variable list, and what configuration text that list becomes. The three
 * tests follow the path of an override, from a value's check through CabinetVariablesWith to
 * SnmpdConfig. What links the last two steps is the writable flag, which a list of several values
 * sets and which the configuration turns into write access.
 */
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "record/field_map.h"
#include "sim/cabinet_profile.h"
#include "sim/value_overrides.h"

namespace {

// Returns the table's own entry, so the overrides below can point to it; a name that is not in the
// table throws.
const fc::FieldEntry& Field(const std::string& name) {
  for (const fc::FieldEntry& field : fc::kFieldMap) {
    if (name == field.name) return field;
  }
  throw std::logic_error("no field " + name);
}

TEST(SimValueOverrides, FloatFieldsTakeDecimalNumbersWithinTheFloatRange) {
  struct Case {
    const char* value;
    bool fits;
  };
  // The range ends near 3.4028235e38, so 3.4028234e38 fits and 3.5e38 does not. The C library's
  // number parser would take a leading space, 0x10, inf and nan, but here they are refused, as are
  // a trailing unit and an exponent without digits.
  const Case cases[] = {
      {"251", true},       {"-4.5", true},     {"+0.25", true},   {"1e3", true},
      {"3.4028234e38", true}, {"3.5e38", false}, {"-1e39", false}, {"", false},
      {"abc", false},      {"12.5V", false},   {" 12", false},    {"0x10", false},
      {"inf", false},      {"nan", false},     {"1e", false},     {".", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(sim::ValueFitsField(Field("t1_c07"), c.value), c.fits);
  }
  // Any text is a text.
  for (const char* text : {"", "abc", "12", "Substation 3, room B"}) {
    EXPECT_TRUE(sim::ValueFitsField(Field("t1_c05"), text)) << text;
  }
}

TEST(SimValueOverrides, OverriddenFieldsAreServedAsTextAndStepListsWritable) {
  // One case each: a single value that also changes the variable's type, a step list, and a single
  // text.
  const std::vector<sim::FieldOverride> overrides = {
      {&Field("t1_c02"), {"240"}},  // an INTEGER in the profile
      {&Field("t1_c07"), {"240", "251.5"}},
      {&Field("t1_c05"), {"model X"}},
  };
  const std::vector<sim::AgentVariable> served = sim::CabinetVariablesWith(overrides);
  const std::vector<sim::AgentVariable> profile = sim::CabinetVariables();
  // Must hold before the loop, which uses one index for both lists.
  ASSERT_EQ(served.size(), profile.size());
  for (std::size_t i = 0; i < served.size(); ++i) {
    const sim::AgentVariable& got = served[i];
    SCOPED_TRACE(got.oid);
    // Overriding must keep every variable at its place, since the two lists are compared position
    // by position.
    ASSERT_EQ(got.oid, profile[i].oid);
    if (got.oid == sim::CabinetOid(1, 2)) {
      EXPECT_EQ(got.type, sim::VarType::kOctetString);
      EXPECT_EQ(got.value, "240");
      EXPECT_FALSE(got.writable);
    } else if (got.oid == sim::CabinetOid(1, 7)) {
      EXPECT_EQ(got.value, "240");
      EXPECT_TRUE(got.writable);
    } else if (got.oid == sim::CabinetOid(1, 5)) {
      EXPECT_EQ(got.value, "model X");
      EXPECT_FALSE(got.writable);
    } else {
      // Variables without an override keep the profile's type and value and stay read-only.
      EXPECT_EQ(got.type, profile[i].type);
      EXPECT_EQ(got.value, profile[i].value);
      EXPECT_FALSE(got.writable);
    }
  }
  // One unfit value refuses the whole list, even when the first one to be served, 240, is fine.
  EXPECT_THROW(sim::CabinetVariablesWith({{&Field("t1_c07"), {"240", "hot"}}}),
               std::invalid_argument);
  // An empty list has no value to serve, so it is refused as well.
  EXPECT_THROW(sim::CabinetVariablesWith({{&Field("t1_c07"), {}}}), std::invalid_argument);
}

TEST(SimValueOverrides, WritableVariablesGetTheirOwnCommunityAndNothingElse) {
  const std::string a = sim::CabinetOid(1, 7), b = sim::CabinetOid(1, 8);
  // The second variable leaves the flag out and must come out read-only.
  const std::vector<sim::AgentVariable> vars = {{a, sim::VarType::kOctetString, "1", true},
                                                {b, sim::VarType::kInteger, "2"}};
  // Write access is narrowed to a view that holds only the writable OID, and only that override
  // line carries -rw. The value "1" is written as its byte, 0x31.
  EXPECT_EQ(sim::SnmpdConfig(16161, "Vantor57", vars, false, "w0123"),
            "agentAddress udp:127.0.0.1:16161\n"
            "rocommunity Vantor57 127.0.0.1\n"
            "view fcwritable included " + a + "\n"
            "rwcommunity w0123 127.0.0.1 -V fcwritable\n"
            "override -rw " + a + " octet_str 0x31\n"
            "override " + b + " integer 2\n");
  // A writable variable without a write community is an error, not a silently read-only one.
  EXPECT_THROW(sim::SnmpdConfig(16161, "Vantor57", vars), std::invalid_argument);
  // A space would split the community into two words of the directive, so it is refused.
  EXPECT_THROW(sim::SnmpdConfig(16161, "Vantor57", vars, false, "two words"),
               std::invalid_argument);
  // Nothing writable: no write access at all, whatever community is given.
  EXPECT_EQ(sim::SnmpdConfig(16161, "Vantor57", {vars[1]}, false, "w0123"),
            "agentAddress udp:127.0.0.1:16161\n"
            "rocommunity Vantor57 127.0.0.1\n"
            "override " + b + " integer 2\n");
}

}  // namespace
