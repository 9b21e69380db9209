#pragma once

#include <string>

// One pending rule evaluation handed to the host's batch threshold check.
struct rule_value {
  std::string signalId;
  float value = 0.0f;
  bool alarm = false;  // the batch check reports true when any value alarms
};
