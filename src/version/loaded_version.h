#pragma once

#include <optional>
#include <string>

namespace fc {

// The version note (version/version_note.h) of the library that `handle`
// (from dlopen) refers to, read from its mapped segments; nothing when it
// carries none.
std::optional<std::string> LoadedLibraryVersion(void* handle);

}  // namespace fc
