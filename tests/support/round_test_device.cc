/*
 * Feeds staged values into the device's rounds: tests stage copies under one mutex, and
 * GenJsonData() publishes them under another.
 */
#include "support/round_test_device.h"

#include <utility>

namespace round_test {

void RoundTestDevice::GenJsonData() {
  ++genJsonCalls_;
  Json::Value values;
  std::vector<rule_value> rules;
  {
    // The copies are taken out first, so stagedMutex_ and mutex_ are never held together and no
    // lock order arises.
    std::lock_guard<std::mutex> staged(stagedMutex_);
    values = staged_;
    rules = stagedRules_;
  }
  {
    fc::MutexLock lock(mutex_);
    jsonData_ = std::move(values);
  }
  ruleValues_.insert(ruleValues_.end(), rules.begin(), rules.end());
}

void RoundTestDevice::RunCheckThreshold() {
  if (raiseInHook_) checkResult_ = true;
}

void RoundTestDevice::Stage(const Json::Value& values) {
  std::lock_guard<std::mutex> staged(stagedMutex_);
  staged_ = values;
}

void RoundTestDevice::StageRuleValues(std::vector<rule_value> values) {
  std::lock_guard<std::mutex> staged(stagedMutex_);
  stagedRules_ = std::move(values);
}

}  // namespace round_test
