#pragma once

#include <string>
#include <utility>

#include "host/smd_vdevice.h"

namespace fchost {

// One --host-report value, "ID=abs:DELTA,pct:PERCENT,period:MINUTES" with
// any of the three criteria: the host's analog-report setting for the signal
// id ID, its last report at value 0 and time 0. Pure; throws UsageError
// naming `flag`.
std::pair<std::string, SMDVDevice::BAOSetting> ParseHostReport(const std::string& flag,
                                                               const std::string& text);

}  // namespace fchost
