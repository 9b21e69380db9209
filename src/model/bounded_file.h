#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>

namespace fc {

// Every file the project reads is at most this large; no real model,
// settings or image file comes near it.
constexpr std::size_t kMaxInputFileBytes = 4 * 1024 * 1024;

// A file that could not be read whole. what() is "<path>: <reason>".
class FileReadError : public std::runtime_error {
 public:
  FileReadError(const std::string& path, const std::string& reason)
      : std::runtime_error(path + ": " + reason), reason_(reason) {}
  const std::string& reason() const { return reason_; }

 private:
  std::string reason_;
};

// The whole content of the regular file `path`, of at most `cap` bytes.
// A FIFO, a device or a directory is refused before anything is read (it
// never blocks), as is a larger file; a read error is reported, never a
// short content. Throws FileReadError.
std::string ReadBoundedFile(const std::string& path, std::size_t cap = kMaxInputFileBytes);

}  // namespace fc
