/*
 * Decides the order in which cabinets are checked by sending many of them one UDP probe and
 * watching briefly for answers. TriageOrder opens the probes within a descriptor budget, then
 * checks and polls them in turn until none is pending or the wait is over. A cabinet's group
 * starts as unprobed, becomes silent when its probe is made and answered when a reply comes, and
 * the groups are then laid out one after another. The result is a permutation: no cabinet is left
 * out, whatever its probe did.
 */
#include "site/site_triage.h"

#include <netdb.h>
#include <poll.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "wire/port_probe.h"

namespace fchost {
namespace {

using Clock = std::chrono::steady_clock;

// A numeric address as a socket address, without asking any resolver.
bool Numeric(const PeerAddress& peer, sockaddr_storage& address, socklen_t& length) {
  addrinfo hints{};
  hints.ai_family = peer.ipv6 ? AF_INET6 : AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (::getaddrinfo(peer.host.c_str(), std::to_string(peer.port).c_str(), &hints, &found) != 0) {
    return false;
  }
  // sockaddr_storage has room for either family, and the copy has to be made before the list is
  // freed.
  std::memcpy(&address, found->ai_addr, found->ai_addrlen);
  length = found->ai_addrlen;
  ::freeaddrinfo(found);
  return true;
}

// Half the descriptors the process may have, less what it already needs.
std::size_t ProbeBudget() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 512;
  // A limit of 1024 gives (1024 - 128) / 2 = 448 probes. One of 256 or less gives none, and the
  // order is then that of the file.
  return limit.rlim_cur > 256 ? (limit.rlim_cur - 128) / 2 : 0;
}

}  // namespace

std::vector<std::size_t> TriageOrder(const std::vector<Target>& targets, const std::string& hello,
                                     std::chrono::milliseconds grace) {
  enum class Group { kSilent, kUnprobed, kAnswered };
  std::vector<Group> groups(targets.size(), Group::kUnprobed);
  std::vector<std::unique_ptr<PortProbe>> probes(targets.size());
  std::size_t budget = ProbeBudget();
  for (std::size_t i = 0; i < targets.size() && budget > 0; ++i) {
    sockaddr_storage address{};
    socklen_t length = 0;
    if (targets[i].peer.stream || !Numeric(targets[i].peer, address, length)) continue;
    probes[i] = std::make_unique<PortProbe>(reinterpret_cast<const sockaddr*>(&address), length,
                                            false, hello);
    groups[i] = Group::kSilent;
    --budget;
  }
  // The wait ends at three times the latest answer so far, within
  // [grace / 10, grace]: on a near network a few milliseconds, on a far one
  // long enough for its round trips.
  const auto start = Clock::now();
  // Stays zero until a probe is settled, so a site where none is waits only a tenth of grace.
  auto latest = std::chrono::steady_clock::duration::zero();
  for (;;) {
    std::vector<pollfd> fds;
    std::vector<std::size_t> owners;
    for (std::size_t i = 0; i < probes.size(); ++i) {
      if (!probes[i] || probes[i]->fd() < 0) continue;
      const PortProbe::Outcome outcome = probes[i]->Check();
      if (outcome == PortProbe::Outcome::kAnswered) groups[i] = Group::kAnswered;
      if (outcome != PortProbe::Outcome::kPending) {
        latest = Clock::now() - start;
        probes[i].reset();
        continue;
      }
      fds.push_back({probes[i]->fd(), POLLIN, 0});
      owners.push_back(i);
    }
    // Worked out anew in each round, since a later answer lengthens it. With a grace of 100 ms, a
    // latest answer at 2 ms gives the lower bound of 10 ms, one at 20 ms gives 60 and one at 50 ms
    // the upper bound of 100.
    const auto wait = std::clamp<std::chrono::steady_clock::duration>(3 * latest, grace / 10, grace);
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(start + wait - Clock::now()).count();
    // left is cut to whole milliseconds, so less than one ends the wait. The test also keeps a
    // negative time-out from poll, which would then block without limit.
    if (fds.empty() || left <= 0) break;
    ::poll(fds.data(), fds.size(), static_cast<int>(left));
  }
  std::vector<std::size_t> order;
  for (const Group group : {Group::kSilent, Group::kUnprobed, Group::kAnswered}) {
    for (std::size_t i = 0; i < targets.size(); ++i) {
      if (groups[i] == group) order.push_back(i);
    }
  }
  return order;
}

}  // namespace fchost
