/*
 * Runs a scripted SNMP responder: a thread takes one datagram at a time, parses it, records the
 * request and sends whatever the test's behaviour function decides. The test's thread sees
 * progress through the recorded requests, which mutex_ guards and changed_ announces, and through
 * the atomic sent_ counter. Flood and NextInTable build ready-made replies for such functions to
 * return.
 */
#include "support/hostile_agent.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

namespace fc_test {

// The thread starts here and uses the other members at once, so thread_ has to stay the last
// member declared.
HostileAgent::HostileAgent(Behaviour behaviour)
    : behaviour_(std::move(behaviour)), thread_(&HostileAgent::Serve, this) {}

// Serve looks at stop_ between polls of 20 ms, so an idle agent ends soon after the flag is set.
// The join keeps the members alive until the thread is done with them.
HostileAgent::~HostileAgent() {
  stop_ = true;
  thread_.join();
}

std::string HostileAgent::Address() const { return sim::LoopbackAddress(socket_.port()); }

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
    pollfd waiter{socket_.fd(), POLLIN, 0};
    if (poll(&waiter, 1, 20) <= 0) continue;
    sockaddr_in peer{};
    socklen_t peerLength = sizeof(peer);
    const ssize_t got = recvfrom(socket_.fd(), buffer, sizeof(buffer), 0,
                                 reinterpret_cast<sockaddr*>(&peer), &peerLength);
    if (got <= 0) continue;
    const auto request = ber::ParseRequest(std::string(buffer, static_cast<std::size_t>(got)));
    if (!request) continue;
    // The index is the size before the push, so the first request gets 0. The lock ends before
    // behaviour_ runs, which lets a behaviour call Requests() without a deadlock.
    std::size_t index = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      index = requests_.size();
      requests_.push_back(*request);
    }
    changed_.notify_all();
    const Reply reply = behaviour_(*request, index);
    if (reply.silent) continue;
    std::vector<ber::Var> vars = reply.vars;
    // The filler's name is the last name with a 1 appended, which sorts after it, so names in
    // rising order stay so.
    if (reply.padding > 0 && !vars.empty()) {
      ber::Oid after = vars.back().name;
      after.push_back(1);
      vars.push_back({after, ber::Tlv(0x04, std::string(reply.padding, 'x'))});
    }
    const std::string bytes =
        reply.raw ? *reply.raw
                  : ber::Response(reply.pduType, request->version,
                                  reply.community ? *reply.community : request->community,
                                  request->requestId + reply.requestIdShift, reply.errorStatus,
                                  reply.errorIndex, vars);
    for (std::size_t copy = 0; copy < reply.copies && !stop_; ++copy) {
      // A full socket buffer on the other side drops it; a full one here
      // waits a little.
      while (sendto(socket_.fd(), bytes.data(), bytes.size(), 0,
                    reinterpret_cast<sockaddr*>(&peer), peerLength) < 0 &&
             (errno == EAGAIN || errno == ENOBUFS) && !stop_) {
        pollfd writable{socket_.fd(), POLLOUT, 0};
        poll(&writable, 1, 10);
      }
      ++sent_;
    }
  }
}

Reply Flood(std::size_t copies, std::size_t bytes, const std::optional<std::string>& community,
            const ber::Var& first) {
  Reply reply;
  reply.community = community;
  reply.copies = copies;
  reply.vars.push_back(first);
  // What the headers and the first variable take of the 64 KB.
  constexpr std::size_t kOverhead = 160;
  constexpr std::size_t kLargest = 65507;
  const std::size_t total = std::min(bytes, kLargest);
  // With bytes at 70000 the total is capped at 65507 and the padding is 65347; with 160 or less
  // there is no padding, and Serve adds no filler variable.
  reply.padding = total > kOverhead ? total - kOverhead : 0;
  return reply;
}

Reply NextInTable(const std::vector<ber::Var>& table, const ber::Request& request) {
  Reply reply;
  const ber::Oid asked = request.names.empty() ? ber::Oid{} : request.names.front();
  // Names compare element by element and a prefix sorts first, so 1.3.6 is followed by 1.3.6.1.
  // The first match is the nearest one only in a sorted table.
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
