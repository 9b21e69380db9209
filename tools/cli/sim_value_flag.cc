/*
 * Splits one flag value into a record field and its list of values. The name must match an entry
 * of fc::kFieldMap, and the result points at that entry rather than copying it; each value is then
 * checked against the field.
 */
#include "cli/sim_value_flag.h"

#include "cli/fchost_options.h"
#include "record/field_map.h"

namespace fchost {

sim::FieldOverride ParseSimValue(const std::string& flag, const std::string& text) {
  const std::size_t eq = text.find('=');
  // Only the first '=' separates, so a value may itself contain one. Nothing after it is accepted
  // here and becomes a single empty value.
  if (eq == 0 || eq == std::string::npos) {
    throw UsageError(flag + " wants FIELD=VALUE or FIELD=V1,V2,... (one value per cycle), not '" +
                     text + "'");
  }
  const std::string name = text.substr(0, eq);
  sim::FieldOverride given{nullptr, {}};
  for (const fc::FieldEntry& field : fc::kFieldMap) {
    if (name == field.name) given.field = &field;
  }
  if (given.field == nullptr) {
    throw UsageError(flag + ": the record has no field '" + name +
                     "' (fields are named like t1_c07; fchost's table lists them)");
  }
  const std::string values = text.substr(eq + 1);
  for (std::size_t start = 0;;) {
    const std::size_t comma = values.find(',', start);
    // For "1,2" the first pass takes "1"; on the second, comma is npos and the oversized count
    // runs to the end, giving "2". A trailing comma adds an empty value.
    given.values.push_back(values.substr(start, comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  for (const std::string& value : given.values) {
    if (!sim::ValueFitsField(*given.field, value)) {
      throw UsageError(flag + ": " + name +
                       " is a float field and wants a number within the float range, not '" +
                       value + "'");
    }
  }
  return given;
}

}  // namespace fchost
