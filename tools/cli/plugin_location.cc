/*
 * Builds the two plug-in paths as text, without touching the disk, then probes them in order.
 */
#include "cli/plugin_location.h"

#include <unistd.h>

#include <filesystem>

#include "fc_install_layout.h"

namespace fchost {

std::vector<std::string> PluginCandidates(const std::string& executableDir) {
  const std::filesystem::path dir(executableDir);
  return {(dir / "feedercabinet.so").lexically_normal().string(),
          (dir / FC_PLUGIN_DIR_FROM_BINDIR / "feedercabinet.so").lexically_normal().string()};
}

std::string DefaultPluginPath(const std::string& executableDir) {
  const std::vector<std::string> candidates = PluginCandidates(executableDir);
  for (const std::string& candidate : candidates) {
    // F_OK asks for existence alone, so a file that is no loadable library is still chosen and
    // fails later in dlopen.
    if (::access(candidate.c_str(), F_OK) == 0) return candidate;
  }
  return candidates.back();
}

}  // namespace fchost
