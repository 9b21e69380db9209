#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "site/verdict.h"

namespace fchost {

// How one of a cabinet's cycles ended.
struct CycleOutcome {
  Verdict verdict;
  double seconds = 0;                     // the cycle, from its start to its end
  std::optional<std::size_t> fieldsRead;  // none: encrypted answers
  uint64_t requests = 0;
  bool published = false;                 // the cycle committed a record
};

// A cabinet watched over several cycles.
struct OverTime {
  long asked = 0;            // the cycles asked for; fewer ran when a signal came
  std::size_t answered = 0;  // cycles that published a record
  double p50 = 0, p95 = 0, max = 0;  // the cycles' seconds
  std::size_t flaps = 0;     // changes between ok and not from one cycle to the next
  // Ok only when every cycle asked for was; else the failure of the most
  // cycles (a tie: the later one), the settings' `unusable` before all;
  // `slow`, whose records were whole and right, only when nothing else
  // failed, and a signal's `stopped` last. Its cause lists every failure
  // seen with its cycles: "timeout in cycles 4-6: CAUSE | refused in cycle
  // 7: CAUSE"; causes that differ in their figures alone are one, in the
  // words of its latest cycle ("slow in cycles 1-3, as in cycle 3: CAUSE").
  Verdict verdict;
};

// Pure.
OverTime Summarize(const std::vector<CycleOutcome>& cycles, long asked);

// The nearest-rank percentile (0 < p <= 1) of `values`; 0 for none. Pure.
double Percentile(std::vector<double> values, double p);

// "4-6, 9" for the cycles 4, 5, 6 and 9 (ascending, from 1). Pure.
std::string CycleList(const std::vector<std::size_t>& cycles);

}  // namespace fchost
