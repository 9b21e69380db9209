#include "wire/port_probe.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <random>

#include "sim/ber.h"
#include "sim/v2c_client.h"

namespace fchost {

void PortProbe::Failed(int error) {
  if (error == ECONNREFUSED) {
    outcome_ = Outcome::kRefused;
  } else if (error == ENETUNREACH || error == EHOSTUNREACH) {
    outcome_ = Outcome::kUnreachable;
    error_ = error;
  }
}

PortProbe::PortProbe(const sockaddr* peer, socklen_t length, bool stream,
                     const std::string& hello)
    : stream_(stream), hello_(hello) {
  fd_ = ::socket(peer->sa_family, (stream ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC | SOCK_NONBLOCK,
                 0);
  if (fd_ < 0) return;
  const int connected = ::connect(fd_, peer, length);
  if (stream) {
    if (connected == 0) {
      connected_ = true;
      outcome_ = Outcome::kAnswered;
    } else if (errno == ECONNREFUSED || errno == ENETUNREACH || errno == EHOSTUNREACH) {
      Failed(errno);
    } else if (errno != EINPROGRESS) {
      ::close(fd_);
      fd_ = -1;
    }
    return;
  }
  // The system tells a connected datagram socket that a host or network
  // cannot be reached (a neighbour that never answered ARP, a router's
  // word) only when asked to.
  const int on = 1;
  if (peer->sa_family == AF_INET6) {
    ::setsockopt(fd_, IPPROTO_IPV6, IPV6_RECVERR, &on, sizeof(on));
  } else {
    ::setsockopt(fd_, IPPROTO_IP, IP_RECVERR, &on, sizeof(on));
  }
  // write, not send: the requests fchost counts are the device's own.
  if (connected != 0 || ::write(fd_, hello.data(), hello.size()) < 0) Failed(errno);
}

PortProbe::~PortProbe() {
  if (fd_ >= 0) ::close(fd_);
}

PortProbe::Outcome PortProbe::Check() {
  if (fd_ < 0 || outcome_ != Outcome::kPending) return outcome_;
  if (stream_) {
    // SO_ERROR is 0 while the handshake is still under way too: only a
    // writable socket has an outcome.
    pollfd ready{fd_, POLLOUT, 0};
    if (::poll(&ready, 1, 0) <= 0) return outcome_;
    int error = 0;
    socklen_t size = sizeof(error);
    if (::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &size) == 0) {
      Failed(error);
      if (error == 0) {
        connected_ = true;
        outcome_ = Outcome::kAnswered;
      } else if (outcome_ == Outcome::kPending) {
        // Reading the error clears it: left pending, the dead socket would
        // read as connected next time.
        outcome_ = Outcome::kNoHandshake;
      }
    }
    return outcome_;
  }
  char answer[2048];
  const ssize_t got = ::read(fd_, answer, sizeof(answer));
  if (got >= 0) outcome_ = Outcome::kAnswered;
  if (got < 0) {
    Failed(errno);
    // What the system queued stays readable (and the socket ready) until
    // it is taken.
    msghdr queued{};
    iovec part{answer, sizeof(answer)};
    queued.msg_iov = &part;
    queued.msg_iovlen = 1;
    while (::recvmsg(fd_, &queued, MSG_ERRQUEUE | MSG_DONTWAIT) >= 0) {
    }
  }
  return outcome_;
}

void PortProbe::Resend() {
  if (fd_ < 0 || stream_ || outcome_ != Outcome::kPending) return;
  if (::write(fd_, hello_.data(), hello_.size()) < 0) Failed(errno);
}

bool AnswersNow(const sockaddr* peer, socklen_t length, const std::string& hello,
                std::chrono::milliseconds wait) {
  PortProbe probe(peer, length, false, hello);
  const auto end = std::chrono::steady_clock::now() + wait;
  while (probe.fd() >= 0 && probe.Check() == PortProbe::Outcome::kPending) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          end - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0) break;
    pollfd ready{probe.fd(), POLLIN, 0};
    ::poll(&ready, 1, static_cast<int>(left));
  }
  return probe.Check() == PortProbe::Outcome::kAnswered;
}

std::string ProbeHello(bool v3, const std::string& community) {
  std::random_device random;
  const uint32_t id = random() & 0x7fffffff;
  if (!v3) return sim::V2cMessage(community, ".1.3.6.1.2.1.1.3.0", std::nullopt, id);
  using namespace sim;
  // msgFlags: reportable, no authentication, no privacy; USM with an empty
  // engine id and user, and an empty get.
  const std::string global = BerTlv(kBerSequence, BerInteger(id) + BerInteger(65507) +
                                                      BerOctets(std::string(1, '\x04')) +
                                                      BerInteger(3));
  const std::string usm =
      BerTlv(kBerSequence, BerOctets("") + BerInteger(0) + BerInteger(0) + BerOctets("") +
                               BerOctets("") + BerOctets(""));
  const std::string pdu = BerTlv(kBerGetRequest, BerInteger(id) + BerInteger(0) + BerInteger(0) +
                                                     BerTlv(kBerSequence, ""));
  const std::string scoped = BerTlv(kBerSequence, BerOctets("") + BerOctets("") + pdu);
  return BerTlv(kBerSequence, BerInteger(3) + global + BerOctets(usm) + scoped);
}

}  // namespace fchost
