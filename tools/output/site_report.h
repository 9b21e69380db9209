#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "site/site_targets.h"
#include "site/verdict.h"

namespace fchost {

// How one cabinet's check ended.
struct CabinetResult {
  Target target;
  Verdict verdict;
  double seconds = 0;                     // the whole check, resolution included
  std::optional<std::size_t> fieldsRead;  // none: encrypted answers
  uint64_t requests = 0;                  // the device's, to the cabinet
};

// Lines of the site check. Pure.

// "cab-07  timeout  2.004 s    0/116 fields    2 requests  no answer in ...",
// the label padded to `labelWidth`.
std::string SiteLine(const CabinetResult& result, std::size_t labelWidth);
// One JSON object (no newline).
std::string SiteJson(const CabinetResult& result);
// "300 cabinets: 265 ok, 20 timeout, 15 refused, in 2.4 s": ok first, then
// the other verdicts by count; cabinets a signal kept from their check
// come last as "not checked".
std::string SummaryLine(const std::vector<CabinetResult>& results, std::size_t cabinets,
                        double seconds);

}  // namespace fchost
