#pragma once

#include <ostream>
#include <streambuf>
#include <string>

namespace fchost {

// Writes all of `bytes` to `fd`, across short writes and interruptions;
// false when the descriptor fails first.
bool WriteAll(int fd, const std::string& bytes);

// An output stream over a descriptor it owns (closed at the end), writing
// through at every flush. For standard output kept aside while the
// process's own descriptor 1 points elsewhere.
class FdStream : public std::ostream {
 public:
  explicit FdStream(int fd);
  ~FdStream() override;

 private:
  class Buffer : public std::streambuf {
   public:
    explicit Buffer(int fd) : fd_(fd) {}
    ~Buffer() override;

   protected:
    int overflow(int c) override;
    std::streamsize xsputn(const char* data, std::streamsize length) override;
    int sync() override;

   private:
    bool Flush();
    int fd_;
    std::string pending_;
  };
  Buffer buffer_;
};

}  // namespace fchost
