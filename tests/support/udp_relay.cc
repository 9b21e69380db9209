/*
 * Relays datagrams on one thread, which polls the front socket and one back socket per client. A
 * request is logged, then judged by Drops and, if let through, sent from its client's back socket;
 * the back socket on which an answer arrives tells whose it is. Other threads steer and read the
 * relay through atomics, and the request log through a mutex. The client list and the count of
 * encrypted requests are local to Serve and need no lock.
 */
#include "support/udp_relay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <stdexcept>
#include <utility>

#include "sim/ber.h"

namespace fc_test {
namespace {

// An SNMPv3 message whose flags ask for privacy.
bool Encrypted(const std::string& datagram) {
  sim::BerReader top(reinterpret_cast<const unsigned char*>(datagram.data()), datagram.size());
  const auto message = top.Next();
  if (!message || message->tag != sim::kBerSequence) return false;
  sim::BerReader fields(*message);
  const auto version = fields.Next();
  const auto header = fields.Next();
  if (!version || sim::BerIntegerValue(*version) != 3 || !header) return false;
  sim::BerReader parts(*header);
  parts.Next();  // msgID
  parts.Next();  // msgMaxSize
  const auto flags = parts.Next();
  // Flags 0x07 pass this test and 0x05 do not, as only the privacy bit 0x02 counts.
  return flags && flags->tag == sim::kBerOctetString && flags->length == 1 &&
         (flags->content[0] & 0x02) != 0;
}

}  // namespace

UdpRelay::UdpRelay(uint16_t agentPort, Mode mode, std::string from, std::string to)
    : agentPort_(agentPort), mode_(mode), from_(std::move(from)), to_(std::move(to)) {
  // An equal length keeps the BER length fields around the replaced text right. The check comes
  // before the thread starts, so a throw leaves none to join.
  if (from_.size() != to_.size()) throw std::invalid_argument("replacement of another length");
  thread_ = std::thread(&UdpRelay::Serve, this);
}

UdpRelay::~UdpRelay() {
  // Serve notices the flag after at most one idle poll of 20 ms; the join keeps the sockets alive
  // until then.
  stop_ = true;
  thread_.join();
}

std::string UdpRelay::Address() const { return sim::LoopbackAddress(front_.port()); }

std::vector<std::string> UdpRelay::Requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

// Call it once per request, since it advances walks_. A GetBulk without the root name belongs to
// the walk begun last. After DropWalks(1, 2), walks 1 and 2 are held back, while 0 and 3 pass.
bool UdpRelay::Drops(const std::string& request) {
  // GetBulk, then a name that is the subtree .1.3.6.1.4.1.2011.6.178.1.1.9.10 itself.
  static const std::string kRoot("\x06\x0e\x2b\x06\x01\x04\x01\x8f\x5b\x06\x81\x32\x01\x01\x09\x0a"
                                 "\x05\x00", 18);
  static const std::size_t kNoWalk = std::numeric_limits<std::size_t>::max();
  sim::BerReader top(reinterpret_cast<const unsigned char*>(request.data()), request.size());
  const auto message = top.Next();
  if (!message) return false;
  sim::BerReader fields(*message);
  fields.Next();  // version
  fields.Next();  // community
  const auto pdu = fields.Next();
  if (!pdu || pdu->tag != 0xa5) return false;
  std::size_t walk = kNoWalk;
  if (request.find(kRoot) != std::string::npos) {
    walk = walks_++;
  } else if (walks_ > 0) {
    walk = walks_ - 1;
  }
  return walk != kNoWalk && walk >= dropFirstWalk_ && walk < dropFirstWalk_ + dropWalks_;
}

void UdpRelay::Serve() {
  sockaddr_in agent{};
  agent.sin_family = AF_INET;
  agent.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  agent.sin_port = htons(agentPort_);
  // One port toward the agent for each sender.
  struct Flow {
    sockaddr_in client;
    std::unique_ptr<sim::LoopbackUdpSocket> back;
  };
  std::vector<Flow> flows;
  std::size_t encrypted = 0;
  bool gone = false;
  char buffer[65536];
  while (!stop_) {
    // Rebuilt each round because flows may have grown. The front socket comes first, so fds[i]
    // belongs to flows[i - 1].
    std::vector<pollfd> fds = {{front_.fd(), POLLIN, 0}};
    for (const Flow& flow : flows) fds.push_back({flow.back->fd(), POLLIN, 0});
    if (::poll(fds.data(), fds.size(), 20) <= 0) continue;
    if (fds[0].revents & POLLIN) {
      sockaddr_in client{};
      socklen_t clientLength = sizeof(client);
      const ssize_t got = ::recvfrom(front_.fd(), buffer, sizeof(buffer), 0,
                                     reinterpret_cast<sockaddr*>(&client), &clientLength);
      if (got > 0 && stopAfterEncrypted_ != std::numeric_limits<std::size_t>::max() && !gone &&
          Encrypted(std::string(buffer, static_cast<std::size_t>(got)))) {
        // Compared before counting: with a limit of 2, the first two encrypted requests pass and
        // the third sets gone, which is never cleared.
        gone = encrypted == stopAfterEncrypted_;
        ++encrypted;
      }
      if (got > 0 && !gone) {
        {
          std::lock_guard<std::mutex> lock(mutex_);
          requests_.emplace_back(buffer, static_cast<std::size_t>(got));
        }
        auto flow = std::find_if(flows.begin(), flows.end(), [&client](const Flow& known) {
          return known.client.sin_port == client.sin_port &&
                 known.client.sin_addr.s_addr == client.sin_addr.s_addr;
        });
        if (flow == flows.end()) {
          flows.push_back({client, std::make_unique<sim::LoopbackUdpSocket>()});
          // push_back may have moved the elements, so the iterator is taken afresh.
          flow = flows.end() - 1;
        }
        if (!Drops(std::string(buffer, static_cast<std::size_t>(got)))) {
          ::sendto(flow->back->fd(), buffer, static_cast<std::size_t>(got), 0,
                   reinterpret_cast<const sockaddr*>(&agent), sizeof(agent));
        }
      }
    }
    // Bounded by fds, not flows: a client added in this round has no poll entry until the next.
    for (std::size_t i = 1; i < fds.size(); ++i) {
      if ((fds[i].revents & POLLIN) == 0) continue;
      const ssize_t got = ::recv(fds[i].fd, buffer, sizeof(buffer), 0);
      if (got <= 0) continue;
      if (static_cast<std::size_t>(got) > dropAbove_) {
        ++dropped_;
        continue;
      }
      std::string answer(buffer, static_cast<std::size_t>(got));
      if (mode_ == Mode::kOtherCommunity) {
        // Just the first match is replaced; in an SNMPv2c message the community stands ahead of
        // the PDU.
        const std::size_t at = answer.find(from_);
        if (at != std::string::npos) answer.replace(at, from_.size(), to_);
      }
      const sockaddr_in& client = flows[i - 1].client;
      const int via = mode_ == Mode::kOtherPort ? other_.fd() : front_.fd();
      ::sendto(via, answer.data(), answer.size(), 0, reinterpret_cast<const sockaddr*>(&client),
               sizeof(client));
      ++answers_;
    }
  }
}

}  // namespace fc_test
