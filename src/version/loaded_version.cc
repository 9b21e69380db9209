/*
 * Finds the version note of an already loaded library in memory, without opening its file. The
 * handle is resolved to a link map entry, which the walk over loaded objects uses to recognise the
 * same object among the program headers. The result travels back through the Search passed as
 * callback data.
 */
#include "version/loaded_version.h"

#include <dlfcn.h>
#include <link.h>

#include <cstring>

#include "version/version_note.h"

namespace fc {
namespace {

struct Search {
  const link_map* library;
  std::optional<std::string> version;
};

int VisitObject(dl_phdr_info* info, std::size_t, void* data) {
  auto* search = static_cast<Search*>(data);
  // Load address and name together pick out the one object.
  if (info->dlpi_addr != search->library->l_addr ||
      std::strcmp(info->dlpi_name, search->library->l_name) != 0) {
    return 0;
  }
  // Stops at the first note segment that yields a version; segments without one leave it empty and
  // the scan goes on.
  for (ElfW(Half) i = 0; i < info->dlpi_phnum && !search->version; ++i) {
    const ElfW(Phdr)& segment = info->dlpi_phdr[i];
    if (segment.p_type != PT_NOTE) continue;
    search->version = FindVersionNote(
        reinterpret_cast<const unsigned char*>(info->dlpi_addr + segment.p_vaddr),
        segment.p_memsz, segment.p_align);
  }
  // Nonzero ends dl_iterate_phdr, as no other object can match.
  return 1;
}

}  // namespace

std::optional<std::string> LoadedLibraryVersion(void* handle) {
  link_map* library = nullptr;
  if (handle == nullptr || dlinfo(handle, RTLD_DI_LINKMAP, &library) != 0 || library == nullptr) {
    return std::nullopt;
  }
  Search search{library, std::nullopt};
  dl_iterate_phdr(VisitObject, &search);
  return search.version;
}

}  // namespace fc
