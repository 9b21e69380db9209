/*
 * Tries the enabled criteria in turn and returns at the first that holds, so the clock is not read
 * when a change of value already decides.
 */
#include "round/report_decision.h"

namespace fc {

bool ReportDue(const SMDVDevice::BAOSetting& setting, float value,
               const std::function<std::time_t()>& now) {
  const float last = setting.lastReportValue;
  if (setting.absoluteEnabled) {
    // With last 10 and delta 2, 12 is not due and 12.5 is. A NaN value fails both comparisons,
    // here and in the percent test.
    const float above = last + setting.absoluteDelta;
    const float below = last - setting.absoluteDelta;
    if (above < value || below > value) return true;
  }
  if (setting.percentEnabled) {
    // With last 200 and percentDelta 5, the bounds are 210 and 190.
    const float above = (100.0f + setting.percentDelta) * last / 100.0f;
    const float below = (100.0f - setting.percentDelta) * last / 100.0f;
    if (above < value || below > value) return true;
  }
  if (setting.periodicEnabled) {
    const float current = static_cast<float>(now());
    const float due = static_cast<float>(setting.lastReportTime) + setting.periodMinutes * 60.0f;
    if (current > due) return true;
  }
  return false;
}

}  // namespace fc
