/*
 * Decides one step of an alarm from the state passed in and words its message; nothing is kept
 * here between calls.
 */
#include "round/threshold_decision.h"

#include "round/float_text.h"

namespace fc {

std::string AlarmMessage(float value, float limit, bool upper) {
  return "当前值" + FloatText(value) + (upper ? "高于阈值:" : "低于阈值:") + FloatText(limit);
}

ThresholdDecision DecideThreshold(bool active, float limit, float recovery, float value,
                                  bool upper) {
  ThresholdDecision decision;
  if (!active) {
    decision.active = upper ? value >= limit : value <= limit;
  } else {
    // With an upper limit of 80 and recovery 75, a raised alarm stays at 78 and clears at 75.
    const bool recovered = upper ? value <= recovery : value >= recovery;
    decision.active = !recovered;
  }
  // Also built while an alarm merely stays raised, so the text carries the newest value.
  if (decision.active) decision.message = AlarmMessage(value, limit, upper);
  return decision;
}

}  // namespace fc
