#pragma once

#include <string>
#include <vector>

namespace fchost {

// Where fchost looks for the plug-in without --plugin, in this order: beside
// its own executable (the build tree), then where an installation puts it,
// found from bin/ by the relative path the build computed from the install
// layout (so a changed --prefix keeps working). Pure.
std::vector<std::string> PluginCandidates(const std::string& executableDir);

// The first candidate that exists; when none does, the installed one, so
// that the load error names the place the plug-in belongs.
std::string DefaultPluginPath(const std::string& executableDir);

}  // namespace fchost
