#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "site/site_targets.h"

namespace fchost {

// The order in which a site check takes its cabinets. The longest waits of
// a check are the time-outs of cabinets that do not answer, so those start
// first: one probe request (`hello`) goes to every cabinet with a numeric
// UDP address at once, and those that neither answer nor refuse soon (within
// three times the latest answer, between a tenth of `grace` and `grace`)
// lead, then the cabinets fchost did not probe (names, TCP), then
// those that answered; each group in file order. Indices into `targets`.
std::vector<std::size_t> TriageOrder(const std::vector<Target>& targets, const std::string& hello,
                                     std::chrono::milliseconds grace);

}  // namespace fchost
