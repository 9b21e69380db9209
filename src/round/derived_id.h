#pragma once

#include <string>

namespace fc {

// The id under which the host keeps a mode-1 signal's threshold: the signal
// id with index 3 set to '6' and index 8 set to '1'. An id too short for an
// index keeps its characters there: only positions that exist are replaced.
std::string DerivedId(const std::string& signalId);

}  // namespace fc
