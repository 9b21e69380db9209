#pragma once

#include <cstddef>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/host_call.h"

namespace fchost {

// Where fchost sends what the plug-in hands the host: the readable table on
// the standard output for each published record, and the optional records,
// events and history files (already opened for appending; null: not
// wanted). Thread-safe: calls arrive on the sampling thread or the thread
// that drives the cycles.
class HostSink : public HostObserver {
 public:
  HostSink(std::unique_ptr<std::ofstream> records, std::unique_ptr<std::ofstream> events,
           std::unique_ptr<std::ofstream> history);

  void OnHostCall(const HostCall& call) override;

  // Records published so far (SendSP calls).
  std::size_t Published() const;
  // The last whole record published; empty before the first.
  std::vector<unsigned char> LastRecord() const;

 private:
  void Write(std::ofstream* file, const char* what, const char* data, std::size_t length);

  mutable std::mutex mutex_;
  std::unique_ptr<std::ofstream> records_;  // guarded by mutex_
  std::unique_ptr<std::ofstream> events_;   // guarded by mutex_
  std::unique_ptr<std::ofstream> history_;  // guarded by mutex_
  std::size_t published_ = 0;               // guarded by mutex_
  std::vector<unsigned char> lastRecord_;   // guarded by mutex_
  std::string writeError_;                  // guarded by mutex_; reported once
};

}  // namespace fchost
