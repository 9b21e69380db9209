/*
 * Reads a regular file into memory under a size cap. The checks go through the open descriptor,
 * not the path, so the file examined is the file read. ReadBoundedFile sizes its buffer from fstat
 * but reads on to the end of the file, whatever size was reported; Fd closes the descriptor on
 * return and on a throw.
 */
#include "model/bounded_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace fc {
namespace {

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would close the same descriptor twice.
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

std::string ReadBoundedFile(const std::string& path, std::size_t cap) {
  // Non-blocking: opening a FIFO for reading would otherwise wait for a
  // writer.
  Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0) throw FileReadError(path, std::strerror(errno));
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) throw FileReadError(path, std::strerror(errno));
  if (!S_ISREG(info.st_mode)) throw FileReadError(path, "not a regular file");
  const std::string tooLarge = "larger than " + std::to_string(cap) + " bytes";
  if (static_cast<unsigned long long>(info.st_size) > cap) throw FileReadError(path, tooLarge);

  std::string content(static_cast<std::size_t>(info.st_size), '\0');
  std::size_t length = 0;
  char spill = 0;
  for (;;) {
    // One byte beyond the size seen: a file that grew past the cap is
    // refused, not cut.
    char* into = length < content.size() ? &content[length] : &spill;
    const std::size_t room = length < content.size() ? content.size() - length : 1;
    const ssize_t got = ::read(fd.get(), into, room);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw FileReadError(path, std::strerror(errno));
    if (got == 0) break;
    if (into == &spill) {
      // With a cap of 10 and a file grown from 8 to 11 bytes, the 9th and 10th are appended and
      // the 11th throws.
      if (length >= cap) throw FileReadError(path, tooLarge);
      content.push_back(spill);
      ++length;
      continue;
    }
    length += static_cast<std::size_t>(got);
  }
  // Drops the zero filler left when the file shrank after fstat.
  content.resize(length);
  return content;
}

}  // namespace fc
