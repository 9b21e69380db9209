#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/host_call.h"
#include "output/output_file.h"
#include "output/record_format.h"

namespace fchost {

// Where fchost sends what one device hands the host: the readable table on
// the standard output for each published record (unless `table` is off),
// and the optional records, events and history files (null: not wanted),
// which several sinks may share. `figures`, if set, gives each record's
// cycle figures at its SendSP. Thread-safe: calls arrive on the sampling
// thread or the thread that drives the cycles.
class HostSink : public HostObserver {
 public:
  struct Outputs {
    std::shared_ptr<OutputFile> records;
    std::shared_ptr<OutputFile> events;
    std::shared_ptr<OutputFile> history;
    bool table = true;
  };

  HostSink(Outputs outputs, std::function<RecordFigures()> figures);

  void OnHostCall(const HostCall& call) override;

  // Records published so far (SendSP calls).
  std::size_t Published() const;
  // The last whole record published; empty before the first.
  std::vector<unsigned char> LastRecord() const;

 private:
  Outputs outputs_;
  std::function<RecordFigures()> figures_;
  mutable std::mutex mutex_;
  std::size_t published_ = 0;              // guarded by mutex_
  std::vector<unsigned char> lastRecord_;  // guarded by mutex_
};

}  // namespace fchost
