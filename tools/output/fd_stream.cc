/*
 * Gathers output in a string and hands it to the descriptor through WriteAll once it holds 65536
 * bytes, at a flush, or when the stream is destroyed.
 */
#include "output/fd_stream.h"

#include <unistd.h>

#include <cerrno>

namespace fchost {

// The base is built before buffer_, so it starts without one; setting it here also clears the
// error state this left.
FdStream::FdStream(int fd) : std::ostream(nullptr), buffer_(fd) { rdbuf(&buffer_); }

FdStream::~FdStream() { flush(); }

FdStream::Buffer::~Buffer() {
  Flush();
  if (fd_ >= 0) ::close(fd_);
}

int FdStream::Buffer::overflow(int c) {
  if (c != traits_type::eof()) pending_ += static_cast<char>(c);
  if (pending_.size() >= 65536 && !Flush()) return traits_type::eof();
  return traits_type::not_eof(c);
}

std::streamsize FdStream::Buffer::xsputn(const char* data, std::streamsize length) {
  pending_.append(data, static_cast<std::size_t>(length));
  if (pending_.size() >= 65536 && !Flush()) return 0;
  return length;
}

int FdStream::Buffer::sync() { return Flush() ? 0 : -1; }

bool FdStream::Buffer::Flush() {
  const bool wrote = WriteAll(fd_, pending_);
  // Dropped even after a failure, so a dead descriptor cannot make text pile up.
  pending_.clear();
  return wrote;
}

bool WriteAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    done += static_cast<std::size_t>(wrote);
  }
  return true;
}

}  // namespace fchost
