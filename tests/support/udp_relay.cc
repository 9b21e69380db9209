#include "support/udp_relay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <deque>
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
  return flags && flags->tag == sim::kBerOctetString && flags->length == 1 &&
         (flags->content[0] & 0x02) != 0;
}

}  // namespace

UdpRelay::UdpRelay(uint16_t agentPort, Mode mode, std::string from, std::string to)
    : agentPort_(agentPort), mode_(mode), from_(std::move(from)), to_(std::move(to)) {
  if (from_.size() != to_.size()) throw std::invalid_argument("replacement of another length");
  thread_ = std::thread(&UdpRelay::Serve, this);
}

UdpRelay::~UdpRelay() {
  stop_ = true;
  thread_.join();
}

std::string UdpRelay::Address() const { return sim::LoopbackAddress(front_.port()); }

std::vector<std::string> UdpRelay::Requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

void UdpRelay::Serve() {
  sockaddr_in agent{};
  agent.sin_family = AF_INET;
  agent.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  agent.sin_port = htons(agentPort_);
  sockaddr_in client{};
  socklen_t clientLength = 0;
  std::deque<sockaddr_in> waiting;  // the clients of requests not yet answered, oldest first
  std::size_t encrypted = 0;
  bool gone = false;
  char buffer[65536];
  while (!stop_) {
    pollfd fds[] = {{front_.fd(), POLLIN, 0}, {back_.fd(), POLLIN, 0}};
    if (::poll(fds, 2, 20) <= 0) continue;
    if (fds[0].revents & POLLIN) {
      clientLength = sizeof(client);
      const ssize_t got = ::recvfrom(front_.fd(), buffer, sizeof(buffer), 0,
                                     reinterpret_cast<sockaddr*>(&client), &clientLength);
      const bool limited = stopAfterEncrypted_ != std::numeric_limits<std::size_t>::max();
      if (got > 0 && limited && !gone) {
        if (Encrypted(std::string(buffer, static_cast<std::size_t>(got)))) {
          gone = encrypted == stopAfterEncrypted_;
          ++encrypted;
        }
        if (!gone) waiting.push_back(client);
      }
      if (got > 0 && !gone) {
        {
          std::lock_guard<std::mutex> lock(mutex_);
          requests_.emplace_back(buffer, static_cast<std::size_t>(got));
        }
        ::sendto(back_.fd(), buffer, static_cast<std::size_t>(got), 0,
                 reinterpret_cast<const sockaddr*>(&agent), sizeof(agent));
      }
    }
    if ((fds[1].revents & POLLIN) == 0) continue;
    const ssize_t got = ::recv(back_.fd(), buffer, sizeof(buffer), 0);
    if (got <= 0 || clientLength == 0) continue;
    if (static_cast<std::size_t>(got) > dropAbove_) {
      ++dropped_;
      continue;
    }
    if (!waiting.empty()) {
      client = waiting.front();
      waiting.pop_front();
    }
    std::string answer(buffer, static_cast<std::size_t>(got));
    if (mode_ == Mode::kOtherCommunity) {
      const std::size_t at = answer.find(from_);
      if (at != std::string::npos) answer.replace(at, from_.size(), to_);
    }
    const int via = mode_ == Mode::kOtherPort ? other_.fd() : front_.fd();
    ::sendto(via, answer.data(), answer.size(), 0, reinterpret_cast<const sockaddr*>(&client),
             clientLength);
    ++answers_;
  }
}

}  // namespace fc_test
