#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace fc {

// The plug-in carries its version as an ELF note in a loaded, read-only
// segment: owner "feedercabinet", type 1 (NT_VERSION), the version text and
// its NUL as descriptor. `strings` and `readelf -n` show it, and a host reads
// it from the mapped library, so the exported symbols stay the two the host
// looks for.
inline constexpr char kVersionNoteOwner[] = "feedercabinet";
inline constexpr uint32_t kVersionNoteType = 1;

// The version text of the first well-formed version note in the bytes of a
// PT_NOTE segment whose p_align is `align` (4, or 8; 0 and 1 read as 4), or
// nothing. Notes are read in host byte order, as the loader maps them. Pure.
std::optional<std::string> FindVersionNote(const unsigned char* notes, std::size_t size,
                                           std::size_t align);

}  // namespace fc
