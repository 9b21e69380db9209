#pragma once

#include <string>

namespace fc {

struct ThresholdDecision {
  bool active = false;
  std::string message;  // empty unless the alarm is active after this value
};

// One pass of a limit with hysteresis. An inactive entry raises when the
// value reaches the limit (>= for an upper limit, <= for a lower one); an
// active entry clears when the value gets back to the recovery value (<= for
// upper, >= for lower) and otherwise stays raised. All comparisons are on
// floats, so a NaN neither raises nor clears.
ThresholdDecision DecideThreshold(bool active, float limit, float recovery, float value,
                                  bool upper);

// "当前值<value>高于阈值:<limit>" (upper) or "当前值<value>低于阈值:<limit>".
std::string AlarmMessage(float value, float limit, bool upper);

}  // namespace fc
