#pragma once

#include <cstddef>
#include <string>
#include <utility>

namespace fc {

// Overwrites `size` bytes at `data` with zeros in a way the compiler keeps.
void Wipe(void* data, std::size_t size);

// Overwrites every byte `text` owns, its spare capacity included, and
// empties it.
void WipeString(std::string& text);

// A passphrase or other secret text, wiped when it goes. Not copyable, so
// that no copy is left behind unwiped.
class SecretText {
 public:
  explicit SecretText(std::string text) : text_(std::move(text)) {}
  ~SecretText() { WipeString(text_); }
  SecretText(const SecretText&) = delete;
  SecretText& operator=(const SecretText&) = delete;

  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

}  // namespace fc
