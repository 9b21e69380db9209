#include "site/site_cycles.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

namespace fchost {

double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto rank = static_cast<std::size_t>(std::ceil(p * static_cast<double>(values.size())));
  return values[std::min(values.size(), std::max<std::size_t>(rank, 1)) - 1];
}

std::string CycleList(const std::vector<std::size_t>& cycles) {
  std::string text;
  for (std::size_t i = 0; i < cycles.size();) {
    std::size_t last = i;
    while (last + 1 < cycles.size() && cycles[last + 1] == cycles[last] + 1) ++last;
    text += (text.empty() ? "" : ", ") + std::to_string(cycles[i]);
    if (last > i) text += (last == i + 1 ? ", " : "-") + std::to_string(cycles[last]);
    i = last + 1;
  }
  return text;
}

OverTime Summarize(const std::vector<CycleOutcome>& cycles, long asked) {
  OverTime over;
  over.asked = asked;
  std::vector<double> seconds;
  // Each failure seen, in order of first appearance, with its cycles.
  std::vector<std::pair<Verdict, std::vector<std::size_t>>> failures;
  std::map<std::string, std::size_t> count;  // cycles per failure word
  std::map<std::string, std::size_t> latest;
  bool unusable = false;
  for (std::size_t i = 0; i < cycles.size(); ++i) {
    const CycleOutcome& cycle = cycles[i];
    seconds.push_back(cycle.seconds);
    if (cycle.published) ++over.answered;
    const bool ok = cycle.verdict.word == "ok";
    if (i > 0 && ok != (cycles[i - 1].verdict.word == "ok")) ++over.flaps;
    if (ok) continue;
    unusable = unusable || cycle.verdict.unusable;
    auto seen = std::find_if(failures.begin(), failures.end(), [&cycle](const auto& failure) {
      return failure.first.word == cycle.verdict.word && failure.first.cause == cycle.verdict.cause;
    });
    if (seen == failures.end()) seen = failures.insert(failures.end(), {cycle.verdict, {}});
    seen->second.push_back(i + 1);
    ++count[cycle.verdict.word];
    latest[cycle.verdict.word] = i;
  }
  over.p50 = Percentile(seconds, 0.5);
  over.p95 = Percentile(seconds, 0.95);
  over.max = seconds.empty() ? 0 : *std::max_element(seconds.begin(), seconds.end());

  if (failures.empty()) {
    // A signal that came before every cycle asked for ran is no answer.
    if (static_cast<long>(cycles.size()) < asked) {
      over.verdict = {"stopped", "a signal ended the check after " +
                                     std::to_string(cycles.size()) + " of " +
                                     std::to_string(asked) + " cycles"};
    } else {
      over.verdict = {"ok", ""};
    }
    return over;
  }
  std::string word;
  const auto weight = [&](const std::string& candidate) {
    return std::make_pair(candidate == "unusable" ? 2 : candidate == "stopped" ? 0 : 1,
                          std::make_pair(count[candidate], latest[candidate]));
  };
  for (const auto& [candidate, cycleCount] : count) {
    if (word.empty() || weight(candidate) > weight(word)) word = candidate;
  }
  std::string cause;
  for (const auto& [verdict, numbers] : failures) {
    cause += (cause.empty() ? "" : " | ") + verdict.word + " in cycle" +
             (numbers.size() == 1 ? " " : "s ") + CycleList(numbers);
    if (!verdict.cause.empty()) cause += ": " + verdict.cause;
  }
  over.verdict = {word, cause, unusable};
  return over;
}

}  // namespace fchost
