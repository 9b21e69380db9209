/*
 * Answers UDP datagrams on a loopback port from one thread that receives and sends in batches.
 * Serve blocks for a datagram, takes those already queued with it, asks the answering function
 * about each in turn and sends the answers back to their sources. A second socket supplies answers
 * that must come from a different port, and its wake-up datagram ends the blocked receive on
 * destruction. The received count and the stop flag are shared under mutex_.
 */
#include "support/loopback_responder.h"

#include <netinet/in.h>

#include <cerrno>
#include <system_error>

namespace fc_test {
namespace {

constexpr std::size_t kBatch = 32;
// Larger than a UDP payload can be, so no datagram is cut short. A full batch takes 32 times 65536
// bytes, or 2 MiB.
constexpr std::size_t kSpace = 65536;

fc::OwnedFd BoundSocket(int family, fc::UdpPeer* bound) {
  fc::OwnedFd fd(socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) throw std::system_error(errno, std::generic_category(), "socket");
  fc::UdpPeer address;
  if (family == AF_INET6) {
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&address.address);
    v6->sin6_family = AF_INET6;
    v6->sin6_addr = in6addr_loopback;
    address.length = sizeof(*v6);
  } else {
    auto* v4 = reinterpret_cast<sockaddr_in*>(&address.address);
    v4->sin_family = AF_INET;
    v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.length = sizeof(*v4);
  }
  // The port is not set before the bind, which leaves the choice to the system; getsockname then
  // writes the real port into the address that callers get.
  if (bind(fd.get(), reinterpret_cast<const sockaddr*>(&address.address), address.length) != 0 ||
      getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address.address), &address.length) != 0) {
    throw std::system_error(errno, std::generic_category(), "bind");
  }
  // Room for the requests of many callers at once; the system caps it.
  const int space = 4 << 20;
  setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUF, &space, sizeof(space));
  if (bound != nullptr) *bound = address;
  return fd;
}

}  // namespace

std::vector<Outgoing> EchoEach(const std::string& datagram, std::size_t) { return {{datagram}}; }

// BoundSocket writes peer_ while socket_ is being built, and Serve uses both sockets and the
// mutex, so the declaration order matters: peer_ before socket_, thread_ last.
LoopbackResponder::LoopbackResponder(Answering answering, int family)
    : answering_(std::move(answering)),
      socket_(BoundSocket(family, &peer_)),
      other_(BoundSocket(family, nullptr)),
      thread_(&LoopbackResponder::Serve, this) {}

LoopbackResponder::~LoopbackResponder() {
  {
    // The flag is set before the datagram goes out, so Serve finds it true when it wakes. It
    // returns before adding to received_, so the wake-up is not counted.
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  // Wakes the blocked receive; the flag says what it means.
  sendto(other_.get(), "", 0, 0, reinterpret_cast<const sockaddr*>(&peer_.address), peer_.length);
  thread_.join();
}

std::size_t LoopbackResponder::Received() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return received_;
}

bool LoopbackResponder::WaitForReceived(std::size_t count,
                                        std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return received_ >= count; });
}

void LoopbackResponder::Serve() {
  std::vector<char> space(kBatch * kSpace);
  mmsghdr in[kBatch];
  iovec inParts[kBatch];
  sockaddr_storage sources[kBatch];
  std::size_t index = 0;
  for (;;) {
    // The headers are filled in anew for each round because recvmmsg overwrites them, including
    // the source address length.
    for (std::size_t i = 0; i < kBatch; ++i) {
      inParts[i] = {space.data() + i * kSpace, kSpace};
      in[i] = {};
      in[i].msg_hdr.msg_name = &sources[i];
      in[i].msg_hdr.msg_namelen = sizeof(sources[i]);
      in[i].msg_hdr.msg_iov = &inParts[i];
      in[i].msg_hdr.msg_iovlen = 1;
    }
    // MSG_WAITFORONE blocks for the first datagram only, so a lone request is answered without
    // waiting for a full batch.
    const int got = recvmmsg(socket_.get(), in, kBatch, MSG_WAITFORONE, nullptr);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stop_) return;
      if (got > 0) received_ += static_cast<std::size_t>(got);
    }
    changed_.notify_all();
    if (got <= 0) continue;
    // Answers in order; runs of them from the main socket go in one call.
    std::vector<Outgoing> answers;
    std::vector<const sockaddr_storage*> to;
    std::vector<socklen_t> toLength;
    for (int i = 0; i < got; ++i) {
      const std::string datagram(space.data() + static_cast<std::size_t>(i) * kSpace,
                                 in[i].msg_len);
      for (Outgoing& answer : answering_(datagram, index)) {
        answers.push_back(std::move(answer));
        to.push_back(&sources[i]);
        toLength.push_back(in[i].msg_hdr.msg_namelen);
      }
      // Counts across batches: after a first batch of three, the next one starts at index 3.
      ++index;
    }
    std::vector<mmsghdr> out;
    // Sized once up front, because the queued messages point into it and growth would move its
    // elements.
    std::vector<iovec> outParts(answers.size());
    const auto flush = [&] {
      if (!out.empty()) sendmmsg(socket_.get(), out.data(), static_cast<unsigned>(out.size()), 0);
      out.clear();
    };
    for (std::size_t i = 0; i < answers.size(); ++i) {
      outParts[i] = {answers[i].bytes.data(), answers[i].bytes.size()};
      if (answers[i].fromOtherPort) {
        // Sends what is queued first to keep the order. With A and C from the main socket and B
        // from the other, A goes out, then B, then C with the last flush.
        flush();
        sendto(other_.get(), answers[i].bytes.data(), answers[i].bytes.size(), 0,
               reinterpret_cast<const sockaddr*>(to[i]), toLength[i]);
        continue;
      }
      mmsghdr message{};
      message.msg_hdr.msg_name = const_cast<sockaddr_storage*>(to[i]);
      message.msg_hdr.msg_namelen = toLength[i];
      message.msg_hdr.msg_iov = &outParts[i];
      message.msg_hdr.msg_iovlen = 1;
      out.push_back(message);
    }
    flush();
  }
}

}  // namespace fc_test
