#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "host/host_call.h"

// Keeps every host call in order; lets a caller wait for calls made on
// another thread.
class RecordingObserver : public HostObserver {
 public:
  void OnHostCall(const HostCall& call) override;

  std::vector<HostCall> Calls() const;
  std::vector<std::string> Names() const;
  std::size_t Count(const std::string& name) const;
  // The bytes of the last SendSP, the record the device last published
  // (empty before the first).
  std::vector<unsigned char> LastPublished() const;
  void Clear();

  // Waits until at least `count` calls named `name` were seen.
  bool WaitFor(const std::string& name, std::size_t count, std::chrono::milliseconds timeout) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<HostCall> calls_;  // guarded by mutex_
};
