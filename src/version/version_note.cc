/*
 * Walks the ELF notes of one segment in memory, header by header, and returns the text of the
 * first one with the right owner and type. A size that runs past the segment ends the search with
 * nothing.
 */
#include "version/version_note.h"

#include <cstring>

namespace fc {
namespace {

constexpr std::size_t kHeaderSize = 12;  // namesz, descsz, type

std::size_t AlignUp(std::size_t value, std::size_t align) {
  return (value + align - 1) / align * align;
}

uint32_t Word(const unsigned char* bytes) {
  uint32_t word = 0;
  std::memcpy(&word, bytes, sizeof(word));
  return word;
}

}  // namespace

std::optional<std::string> FindVersionNote(const unsigned char* notes, std::size_t size,
                                           std::size_t align) {
  if (align <= 1) align = 4;
  if (align != 4 && align != 8) return std::nullopt;
  std::size_t at = 0;
  // The sizes are 32-bit and the offsets size_t, so the sums cannot wrap.
  while (size - at >= kHeaderSize) {
    const std::size_t nameSize = Word(notes + at);
    const std::size_t descSize = Word(notes + at + 4);
    const uint32_t type = Word(notes + at + 8);
    const std::size_t name = at + kHeaderSize;
    // With a 14-byte owner at offset 0 and align 4, the name ends at 26 and the descriptor starts
    // at 28; 6 bytes of text end at 34 and the next note starts at 36.
    const std::size_t desc = AlignUp(name + nameSize, align);
    const std::size_t next = AlignUp(desc + descSize, align);
    if (desc + descSize > size) return std::nullopt;
    const bool ours = type == kVersionNoteType && nameSize == sizeof(kVersionNoteOwner) &&
                      std::memcmp(notes + name, kVersionNoteOwner, nameSize) == 0;
    if (ours) {
      const auto* text = reinterpret_cast<const char*>(notes + desc);
      const void* end = std::memchr(text, '\0', descSize);
      if (end == nullptr || end == text) return std::nullopt;
      return std::string(text, static_cast<const char*>(end));
    }
    // The last note may lack its padding, so next can exceed size; going on would wrap the
    // unsigned size - at.
    if (next >= size) break;
    at = next;
  }
  return std::nullopt;
}

}  // namespace fc
