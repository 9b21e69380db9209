#pragma once

#include <string>

#include "sim/value_overrides.h"

namespace fchost {

// One --sim-value value, "FIELD=VALUE" or "FIELD=V1,V2,..." (one value per
// cycle; commas always separate): FIELD a record field's name, each VALUE a
// number for a float field, any text for a text field. Pure; throws
// UsageError naming `flag`.
sim::FieldOverride ParseSimValue(const std::string& flag, const std::string& text);

}  // namespace fchost
