#pragma once

#include <optional>
#include <string>

#include "host/host_call.h"

namespace fchost {

// The line fchost prints for an alarm-related host call (CheckThreshold,
// CheckThresholdBool, CheckAOReport), indented under the record's table and
// ended with a newline; nothing for any other call. Pure.
std::optional<std::string> AlarmLine(const HostCall& call);

}  // namespace fchost
