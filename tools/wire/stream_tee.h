#pragma once

#include <mutex>
#include <string>
#include <thread>

namespace fchost {

// While it lives, the process's standard output and error (the plug-in's
// lines and fchost's own) go through a pipe to the terminal on standard
// error, a line at a time, so that a progress line at the bottom can be
// cleared before each of them and drawn again after. Only for a terminal:
// a line still in the pipe when the process dies is lost.
class StreamTee {
 public:
  StreamTee();
  ~StreamTee();  // puts descriptors 1 and 2 back and drains the pipe
  StreamTee(const StreamTee&) = delete;
  StreamTee& operator=(const StreamTee&) = delete;

  bool Active() const { return readFd_ >= 0; }
  // Writes `text` (whole lines) to the standard output as it was before.
  void Out(const std::string& text);
  // Replaces the progress line (no newline in `text`; empty: none).
  void Progress(const std::string& text);

 private:
  void Pump();
  void WriteLocked(const std::string& bytes, int fd = -1);

  int savedOut_ = -1;
  int savedErr_ = -1;
  int readFd_ = -1;
  std::mutex mutex_;
  std::string progress_;  // guarded by mutex_
  std::thread pump_;
};

}  // namespace fchost
