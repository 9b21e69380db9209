#include "snmp/agent_answers.h"

#include <algorithm>
#include <iterator>

namespace fc {

AgentAnswers& AgentAnswers::Instance() {
  static AgentAnswers answers;
  return answers;
}

void AgentAnswers::Note(const std::string& agent, long size, Time at) {
  MutexLock lock(mutex_);
  const Order::iterator entry = EntryLocked(agent, at);
  if (at > entry->latest) {
    entry->latest = at;
    PlaceLocked(entry);
  }
  std::vector<Answered>& sizes = entry->sizes;
  auto same = std::find_if(sizes.begin(), sizes.end(),
                           [size](const Answered& a) { return a.size == size; });
  if (same == sizes.end()) {
    if (sizes.size() < kSizes) {
      sizes.push_back({size, at});
      return;
    }
    same = std::min_element(sizes.begin(), sizes.end(),
                            [](const Answered& a, const Answered& b) { return a.at < b.at; });
    *same = {size, at};
    return;
  }
  same->at = std::max(same->at, at);
}

std::vector<long> AgentAnswers::Since(const std::string& agent, Time since) const {
  std::vector<long> sizes;
  MutexLock lock(mutex_);
  const auto found = byKey_.find(agent);
  if (found == byKey_.end()) return sizes;
  for (const Answered& answered : found->second->sizes) {
    if (answered.at >= since) sizes.push_back(answered.size);
  }
  return sizes;
}

AgentAnswers::Order::iterator AgentAnswers::EntryLocked(const std::string& agent, Time at) {
  if (const auto found = byKey_.find(agent); found != byKey_.end()) return found->second;
  if (agents_.size() >= kAgents) {
    byKey_.erase(agents_.front().key);
    agents_.pop_front();
  }
  const Order::iterator entry = agents_.insert(PlaceOfLocked(at), {agent, {}, at});
  try {
    byKey_.emplace(entry->key, entry);
  } catch (...) {
    agents_.erase(entry);
    throw;
  }
  return entry;
}

AgentAnswers::Order::iterator AgentAnswers::PlaceOfLocked(Time at) {
  // Answers come in nearly in the order of their times: the place is at the
  // end or a few entries before it.
  Order::iterator place = agents_.end();
  while (place != agents_.begin() && std::prev(place)->latest > at) --place;
  return place;
}

void AgentAnswers::PlaceLocked(Order::iterator entry) {
  // Its own newer time stops the walk at the entry at the latest.
  agents_.splice(PlaceOfLocked(entry->latest), agents_, entry);
}

}  // namespace fc
