/*
 * Collects host calls in one list under one mutex and answers queries from it. OnHostCall appends
 * on the calling thread and wakes waiters; the queries return copies or counts, so no reference
 * into the guarded list escapes. Clear empties the list, which also restarts the counts that
 * WaitFor compares.
 */
#include "host/recording_observer.h"

#include <algorithm>

void RecordingObserver::OnHostCall(const HostCall& call) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(call);
  }
  changed_.notify_all();
}

std::vector<HostCall> RecordingObserver::Calls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return calls_;
}

std::vector<std::string> RecordingObserver::Names() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> names;
  for (const auto& call : calls_) names.push_back(call.name);
  return names;
}

std::size_t RecordingObserver::Count(const std::string& name) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<std::size_t>(std::count_if(
      calls_.begin(), calls_.end(), [&](const HostCall& c) { return c.name == name; }));
}

std::vector<unsigned char> RecordingObserver::LastPublished() const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto last = std::find_if(calls_.rbegin(), calls_.rend(),
                                 [](const HostCall& c) { return c.name == "SendSP"; });
  return last == calls_.rend() ? std::vector<unsigned char>{} : last->bytes;
}

void RecordingObserver::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.clear();
}

bool RecordingObserver::WaitFor(const std::string& name, std::size_t count,
                                std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  // The predicate recounts the whole list on each wake, so calls recorded before the wait count
  // too. With a count of 0 it succeeds at once; after the timeout the result is whether the
  // condition holds then.
  return changed_.wait_for(lock, timeout, [&] {
    return static_cast<std::size_t>(std::count_if(calls_.begin(), calls_.end(), [&](const HostCall& c) {
             return c.name == name;
           })) >= count;
  });
}
