#include "support/round_observer.h"

#include <iostream>
#include <stdexcept>

namespace round_test {

void RoundObserver::ThrowOnNext(const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  throwOn_ = name;
}

void RoundObserver::OnHostCall(const HostCall& call) {
  if (onCall) onCall(call);
  RecordingObserver::OnHostCall(call);
  bool fail = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!throwOn_.empty() && throwOn_ == call.name) {
      throwOn_.clear();
      fail = true;
    }
  }
  if (fail) throw std::runtime_error("host refused " + call.name);
}

CoutTap::CoutTap() : saved_(std::cout.rdbuf(captured_.rdbuf())) {}

CoutTap::~CoutTap() { std::cout.rdbuf(saved_); }

std::string CoutTap::Take() {
  const std::string all = captured_.str();
  std::string fresh = all.substr(taken_);
  taken_ = all.size();
  return fresh;
}

}  // namespace round_test
