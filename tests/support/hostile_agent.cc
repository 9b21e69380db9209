#include "support/hostile_agent.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace fc_test {

HostileAgent::HostileAgent(Behaviour behaviour)
    : behaviour_(std::move(behaviour)), fd_(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
  if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(addr);
  if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
      getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
    const int error = errno;
    close(fd_);
    throw std::system_error(error, std::generic_category(), "bind");
  }
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread(&HostileAgent::Serve, this);
}

HostileAgent::~HostileAgent() {
  stop_ = true;
  thread_.join();
  close(fd_);
}

std::string HostileAgent::Address() const { return "udp:127.0.0.1:" + std::to_string(port_); }

std::vector<ber::Request> HostileAgent::Requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

bool HostileAgent::WaitForRequests(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

void HostileAgent::Serve() {
  char buffer[65536];
  while (!stop_) {
    pollfd waiter{fd_, POLLIN, 0};
    if (poll(&waiter, 1, 20) <= 0) continue;
    sockaddr_in peer{};
    socklen_t peerLength = sizeof(peer);
    const ssize_t got = recvfrom(fd_, buffer, sizeof(buffer), 0,
                                 reinterpret_cast<sockaddr*>(&peer), &peerLength);
    if (got <= 0) continue;
    const auto request = ber::ParseRequest(std::string(buffer, static_cast<std::size_t>(got)));
    if (!request) continue;
    std::size_t index = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      index = requests_.size();
      requests_.push_back(*request);
    }
    changed_.notify_all();
    const Reply reply = behaviour_(*request, index);
    if (reply.silent) continue;
    const std::string bytes =
        reply.raw ? *reply.raw
                  : ber::Response(reply.pduType, request->version, request->community,
                                  request->requestId + reply.requestIdShift, reply.errorStatus,
                                  reply.errorIndex, reply.vars);
    sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&peer), peerLength);
  }
}

Reply NextInTable(const std::vector<ber::Var>& table, const ber::Request& request) {
  Reply reply;
  const ber::Oid asked = request.names.empty() ? ber::Oid{} : request.names.front();
  const auto next = std::find_if(table.begin(), table.end(),
                                 [&](const ber::Var& var) { return var.name > asked; });
  if (next == table.end()) {
    reply.vars.push_back({asked, ber::Tlv(0x82, "")});
  } else {
    reply.vars.push_back(*next);
  }
  return reply;
}

}  // namespace fc_test
