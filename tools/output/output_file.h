#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>

namespace fchost {

// One of fchost's output files (records, events, history), shared by the
// sinks of every device that writes to it. A failed write is reported once
// on the standard error. Thread-safe.
class OutputFile {
 public:
  OutputFile(std::unique_ptr<std::ostream> stream, std::string what)
      : stream_(std::move(stream)), what_(std::move(what)) {}

  // `length` bytes, flushed at once.
  void Write(const char* data, std::size_t length);
  void Write(const std::string& text) { Write(text.data(), text.size()); }

 private:
  std::mutex mutex_;
  std::unique_ptr<std::ostream> stream_;  // guarded by mutex_
  std::string what_;
  bool failed_ = false;  // guarded by mutex_
};

}  // namespace fchost
