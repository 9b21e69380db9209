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

namespace {

// The cause with each figure ("1.20", "137", "2 × 1000") as one mark: a
// walk's times and counts change from cycle to cycle, its cause does not.
std::string Shape(const std::string& cause) {
  std::string shape;
  for (std::size_t i = 0; i < cause.size(); ++i) {
    const bool digit = cause[i] >= '0' && cause[i] <= '9';
    const bool point = cause[i] == '.' && !shape.empty() && shape.back() == '#' &&
                       i + 1 < cause.size() && cause[i + 1] >= '0' && cause[i + 1] <= '9';
    if (digit || point) {
      if (shape.empty() || shape.back() != '#') shape += '#';
      continue;
    }
    shape += cause[i];
  }
  return shape;
}

// Above every failure but the settings' a cabinet's own; slow records were
// whole and right, and a signal is no failure of the cabinet's.
int Rank(const std::string& word) {
  if (word == "unusable") return 3;
  if (word == "slow") return 1;
  if (word == "stopped") return 0;
  return 2;
}

}  // namespace

OverTime Summarize(const std::vector<CycleOutcome>& cycles, long asked) {
  OverTime over;
  over.asked = asked;
  std::vector<double> seconds;
  // Each failure seen, in order of first appearance, with its cycles; its
  // words are those of its latest cycle.
  struct Failure {
    Verdict verdict;
    std::string shape;
    std::vector<std::size_t> cycles;
    bool reworded = false;  // its cycles' causes differ in their figures
  };
  std::vector<Failure> failures;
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
    const std::string shape = Shape(cycle.verdict.cause);
    auto seen = std::find_if(failures.begin(), failures.end(), [&](const Failure& failure) {
      return failure.verdict.word == cycle.verdict.word && failure.shape == shape;
    });
    if (seen == failures.end()) {
      seen = failures.insert(failures.end(), {cycle.verdict, shape, {}});
    } else if (seen->verdict.cause != cycle.verdict.cause) {
      seen->verdict.cause = cycle.verdict.cause;
      seen->reworded = true;
    }
    seen->cycles.push_back(i + 1);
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
    return std::make_pair(Rank(candidate), std::make_pair(count[candidate], latest[candidate]));
  };
  for (const auto& [candidate, cycleCount] : count) {
    if (word.empty() || weight(candidate) > weight(word)) word = candidate;
  }
  std::string cause;
  for (const Failure& failure : failures) {
    cause += (cause.empty() ? "" : " | ") + failure.verdict.word + " in cycle" +
             (failure.cycles.size() == 1 ? " " : "s ") + CycleList(failure.cycles);
    if (failure.reworded) cause += ", as in cycle " + std::to_string(failure.cycles.back());
    if (!failure.verdict.cause.empty()) cause += ": " + failure.verdict.cause;
  }
  over.verdict = {word, cause, unusable};
  return over;
}

}  // namespace fchost
