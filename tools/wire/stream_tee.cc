/*
 * Points descriptors 1 and 2 at a pipe, whose other end a pump thread copies to the saved standard
 * error around a progress line. Progress and Out write from their callers' threads, so mutex_
 * covers progress_ and each sequence of clearing, writing and redrawing. Teardown has to flush,
 * restore the descriptors and join the pump in that order, since the pump runs until the pipe
 * ends.
 */
#include "wire/stream_tee.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iostream>

#include "output/fd_stream.h"

namespace fchost {
namespace {

constexpr const char* kClearLine = "\r\033[K";

}  // namespace

StreamTee::StreamTee() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return;
  // Text buffered before the switch has to leave now, or it would come out through the pipe later.
  std::cout.flush();
  std::fflush(nullptr);
  savedOut_ = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
  savedErr_ = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
  if (savedOut_ < 0 || savedErr_ < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return;
  }
  ::dup2(fds[1], STDOUT_FILENO);
  ::dup2(fds[1], STDERR_FILENO);
  ::close(fds[1]);
  // Set before the thread starts, because Pump reads it; the early returns leave it at -1, which
  // keeps Active() false.
  readFd_ = fds[0];
  pump_ = std::thread(&StreamTee::Pump, this);
}

StreamTee::~StreamTee() {
  if (readFd_ < 0) return;
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  // The last write ends of the pipe close here, and the pump sees its end.
  ::dup2(savedOut_, STDOUT_FILENO);
  ::dup2(savedErr_, STDERR_FILENO);
  pump_.join();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!progress_.empty()) WriteLocked(kClearLine);
  }
  ::close(readFd_);
  ::close(savedOut_);
  ::close(savedErr_);
}

void StreamTee::Progress(const std::string& text) {
  if (readFd_ < 0) return;
  std::lock_guard<std::mutex> lock(mutex_);
  progress_ = text;
  WriteLocked(kClearLine + text);
}

void StreamTee::Out(const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!progress_.empty()) WriteLocked(kClearLine);
  WriteLocked(text, savedOut_);
  if (!progress_.empty()) WriteLocked(progress_);
}

void StreamTee::WriteLocked(const std::string& bytes, int fd) {
  WriteAll(fd < 0 ? savedErr_ : fd, bytes);
}

void StreamTee::Pump() {
  std::string pending;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(readFd_, buffer, sizeof(buffer));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    pending.append(buffer, static_cast<std::size_t>(got));
    // Only text up to the last newline goes out: "ab\ncd" writes "ab\n" and holds "cd" until its
    // line ends.
    const auto last = pending.rfind('\n');
    if (last == std::string::npos) continue;
    std::lock_guard<std::mutex> lock(mutex_);
    WriteLocked((progress_.empty() ? "" : kClearLine) + pending.substr(0, last + 1) + progress_);
    pending.erase(0, last + 1);
  }
  std::lock_guard<std::mutex> lock(mutex_);
  // An unfinished last line is still written, with a newline added to close it.
  if (!pending.empty()) WriteLocked((progress_.empty() ? "" : kClearLine) + pending + "\n");
}

}  // namespace fchost
