#include "base/secret.h"

#include <string.h>

namespace fc {

void Wipe(void* data, std::size_t size) {
  if (data != nullptr && size != 0) explicit_bzero(data, size);
}

void WipeString(std::string& text) {
  // The characters past size() up to capacity() may still hold an earlier,
  // longer value: take them in before wiping.
  text.resize(text.capacity());
  Wipe(text.data(), text.size());
  text.clear();
}

}  // namespace fc
