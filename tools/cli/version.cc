/*
 * Prints the program's version, then loads the plug-in just to read its version note. The first
 * line is out before the load is tried, so it appears even when the plug-in fails.
 */
#include "cli/version.h"

#include <dlfcn.h>

#include <memory>

#include "fc_version.h"
#include "version/loaded_version.h"

namespace fchost {
namespace {

struct LibraryCloser {
  void operator()(void* handle) const { dlclose(handle); }
};

}  // namespace

int ShowVersions(const std::string& pluginPath, std::ostream& out, std::ostream& err) {
  out << "fchost " << FC_VERSION << std::endl;
  // Owns the handle, so the library is closed on each return below; a null handle is never passed
  // to dlclose.
  const std::unique_ptr<void, LibraryCloser> library(
      dlopen(pluginPath.c_str(), RTLD_NOW | RTLD_LOCAL));
  if (!library) {
    err << "fchost: cannot load plug-in " << pluginPath << ": " << dlerror() << std::endl;
    return 2;
  }
  const auto version = fc::LoadedLibraryVersion(library.get());
  if (!version) {
    err << "fchost: plug-in " << pluginPath << " carries no version note" << std::endl;
    return 2;
  }
  out << "feedercabinet.so " << *version << " (" << pluginPath << ")" << std::endl;
  return 0;
}

}  // namespace fchost
