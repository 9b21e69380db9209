#include "snmp/agent_answers.h"

#include <algorithm>

namespace fc {

AgentAnswers& AgentAnswers::Instance() {
  static AgentAnswers answers;
  return answers;
}

void AgentAnswers::Note(const std::string& agent, long size, Time at) {
  MutexLock lock(mutex_);
  auto found = agents_.find(agent);
  if (found == agents_.end()) {
    MakeRoomLocked();
    found = agents_.emplace(agent, Agent()).first;
    found->second.order = byLatest_.emplace(found->second.latest, &found->first);
  }
  Agent& entry = found->second;
  if (at > entry.latest) {
    byLatest_.erase(entry.order);
    entry.latest = at;
    entry.order = byLatest_.emplace(at, &found->first);
  }
  auto same = std::find_if(entry.sizes.begin(), entry.sizes.end(),
                           [size](const Answered& a) { return a.size == size; });
  if (same == entry.sizes.end()) {
    if (entry.sizes.size() < kSizes) {
      entry.sizes.push_back({size, at});
      return;
    }
    same = std::min_element(entry.sizes.begin(), entry.sizes.end(),
                            [](const Answered& a, const Answered& b) { return a.at < b.at; });
    *same = {size, at};
    return;
  }
  same->at = std::max(same->at, at);
}

std::vector<long> AgentAnswers::Since(const std::string& agent, Time since) const {
  std::vector<long> sizes;
  MutexLock lock(mutex_);
  const auto found = agents_.find(agent);
  if (found == agents_.end()) return sizes;
  for (const Answered& answered : found->second.sizes) {
    if (answered.at >= since) sizes.push_back(answered.size);
  }
  return sizes;
}

void AgentAnswers::MakeRoomLocked() {
  if (agents_.size() < kAgents || byLatest_.empty()) return;
  const auto oldest = agents_.find(*byLatest_.begin()->second);
  byLatest_.erase(byLatest_.begin());
  agents_.erase(oldest);
}

}  // namespace fc
