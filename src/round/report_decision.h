#pragma once

#include <ctime>
#include <functional>

#include "host/smd_vdevice.h"

namespace fc {

// Whether `value` is due for an analog report under `setting`: any enabled
// criterion holding is enough. Single-precision arithmetic, strict
// comparisons, as the host computes its own bounds:
//   absolute: last + delta < v  or  last - delta > v
//   relative: (100 + p) * last / 100 < v  or  (100 - p) * last / 100 > v
//   periodic: float(now) > float(lastReportTime) + minutes * 60
// `now` is called only when the periodic criterion is enabled.
bool ReportDue(const SMDVDevice::BAOSetting& setting, float value,
               const std::function<std::time_t()>& now);

}  // namespace fc
