#include "scripted_responder.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

#include "fuzz_answers.h"
#include "snmp/engine/exchange_engine.h"

namespace fc_fuzz {

ScriptedResponder::ScriptedResponder() : wake_(eventfd(0, EFD_CLOEXEC)) {
  if (wake_ < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
  thread_ = std::thread(&ScriptedResponder::Serve, this);
}

ScriptedResponder::~ScriptedResponder() {
  const uint64_t one = 1;
  if (write(wake_, &one, sizeof(one)) < 0) std::terminate();
  thread_.join();
  close(wake_);
}

std::string ScriptedResponder::Address() const { return sim::LoopbackAddress(socket_.port()); }

void ScriptedResponder::Load(std::vector<ScriptedAnswer> script) {
  std::lock_guard<std::mutex> lock(mutex_);
  script_ = std::move(script);
  next_ = 0;
  requests_.clear();
}

std::vector<fc_test::ber::Request> ScriptedResponder::Requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

void ScriptedResponder::Serve() {
  std::vector<char> buffer(65536);
  for (;;) {
    pollfd fds[2] = {{wake_, POLLIN, 0}, {socket_.fd(), POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      std::terminate();
    }
    if (fds[0].revents != 0) return;
    sockaddr_in peer{};
    socklen_t peerLength = sizeof(peer);
    const ssize_t got = recvfrom(socket_.fd(), buffer.data(), buffer.size(), 0,
                                 reinterpret_cast<sockaddr*>(&peer), &peerLength);
    if (got <= 0) continue;
    const auto request =
        fc_test::ber::ParseRequest(std::string(buffer.data(), static_cast<std::size_t>(got)));
    if (request) Answer(*request, &peer, peerLength);
  }
}

void ScriptedResponder::Answer(const fc_test::ber::Request& request, const void* peer,
                               unsigned peerLength) {
  std::vector<std::string> bodies;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.push_back(request);
    // Dropped answers beyond a few are not sent: a long burst could overflow
    // the device's receive buffer, and the engine reads no answer to a
    // request after it has refused kRefusedPerRequest, either of which
    // would lose the answer that counts.
    constexpr std::size_t kMaxDropped = fc::ExchangeEngine::kRefusedPerRequest - 1;
    bool taken = false;
    while (!taken && next_ < script_.size()) {
      const ScriptedAnswer& answer = script_[next_++];
      taken = answer.accepted;
      if (taken || bodies.size() < kMaxDropped) bodies.push_back(answer.body);
    }
    if (!taken) bodies.push_back(ExhaustedBody());
  }
  // In order on one loopback socket pair: the library reads them in order.
  for (const std::string& body : bodies) {
    const std::string message = ShapeResponse(body, request.requestId, request.community);
    sendto(socket_.fd(), message.data(), message.size(), 0, static_cast<const sockaddr*>(peer),
           peerLength);
  }
}

}  // namespace fc_fuzz
