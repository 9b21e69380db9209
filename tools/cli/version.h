#pragma once

#include <ostream>
#include <string>

namespace fchost {

// --version: fchost's own version, then the plug-in at `pluginPath` loaded
// and its version note read, both on `out`. Returns the exit status: 0, or 2
// after one "fchost: " line on `err` when the plug-in cannot be loaded or
// carries no version.
int ShowVersions(const std::string& pluginPath, std::ostream& out, std::ostream& err);

}  // namespace fchost
