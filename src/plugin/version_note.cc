// The plug-in's version as an ELF note; version/version_note.h says why a
// note and how it is laid out.

#include <cstddef>
#include <cstdint>

#include "fc_version.h"
#include "version/version_note.h"

namespace {

constexpr std::size_t Padded(std::size_t size) { return (size + 3) / 4 * 4; }

struct VersionNote {
  uint32_t nameSize;
  uint32_t descSize;
  uint32_t type;
  char name[Padded(sizeof(fc::kVersionNoteOwner))];
  char desc[Padded(sizeof(FC_VERSION))];
};

// A section named .note.* becomes SHT_NOTE, and the linker maps it in a
// PT_NOTE segment; "used" keeps the otherwise unreferenced object.
[[gnu::used, gnu::section(".note.feedercabinet.version")]] alignas(4) const VersionNote
    kVersionNote = {sizeof(fc::kVersionNoteOwner), sizeof(FC_VERSION), fc::kVersionNoteType,
                    "feedercabinet", FC_VERSION};

}  // namespace
