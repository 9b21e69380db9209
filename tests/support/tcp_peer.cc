/*
 * Runs a badly behaved TCP server on a loopback port. The constructor prepares the sockets and
 * starts the thread; Serve then takes one connection at a time, waits for its first bytes, counts
 * the request and lets Answer act by mode. An eventfd signals the stop: it is polled in every wait
 * and never read, so after the destructor's write all further waits end too. The request count is
 * shared between threads under the mutex.
 */
#include "support/tcp_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>
#include <vector>

namespace fc_test {
namespace {

void Check(bool ok, const char* what) {
  // Reads errno, so no other call may come between the failing one and this check.
  if (!ok) throw std::system_error(errno, std::generic_category(), what);
}

// Waits for `fd` or `stopFd`; true when `fd` is readable first.
bool Readable(int fd, int stopFd) {
  pollfd fds[] = {{fd, POLLIN, 0}, {stopFd, POLLIN, 0}};
  int ready = 0;
  do {
    ready = ::poll(fds, 2, -1);
  } while (ready < 0 && errno == EINTR);
  // The stop signal wins when both are ready. A hang-up or error on `fd` also counts as readable,
  // and the read that follows reports it.
  return ready > 0 && fds[1].revents == 0 && fds[0].revents != 0;
}

}  // namespace

TcpPeer::TcpPeer(Mode mode) : mode_(mode) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  Check(listener_ >= 0, "socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // The port stays 0, so the kernel picks a free one, which getsockname reads back below.
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  Check(::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0, "bind");
  // The smallest backlog lets a few connections fill the accept queue.
  Check(::listen(listener_, mode_ == Mode::kUnreachable ? 0 : 16) == 0, "listen");
  Check(::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) == 0,
        "getsockname");
  port_ = ntohs(address.sin_port);
  if (mode_ == Mode::kUnreachable) {
    // A full accept queue that nobody drains: the kernel drops further
    // handshakes, and a client's connect retries for minutes.
    for (int i = 0; i < 3; ++i) {
      // Non-blocking, as a connect that meets the full queue would otherwise hold up the
      // constructor.
      const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      Check(filler >= 0, "socket");
      ::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof(address));
      // Kept open until destruction so that the queue stays occupied.
      fillers_.push_back(filler);
    }
  }
  stopFd_ = ::eventfd(0, EFD_CLOEXEC);
  Check(stopFd_ >= 0, "eventfd");
  // Started last, since Serve uses the descriptors set up above.
  thread_ = std::thread(&TcpPeer::Serve, this);
}

TcpPeer::~TcpPeer() {
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = ::write(stopFd_, &one, sizeof(one));
  // Joined before the descriptors are closed, so the thread cannot poll a closed or reused one.
  thread_.join();
  for (int filler : fillers_) ::close(filler);
  ::close(stopFd_);
  ::close(listener_);
}

std::string TcpPeer::Address() const { return "tcp:127.0.0.1:" + std::to_string(port_); }

bool TcpPeer::WaitForRequests(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return requests_ >= count; });
}

void TcpPeer::Serve() {
  if (mode_ == Mode::kUnreachable) {
    // Both arguments are the stop descriptor, which makes this a plain wait for destruction.
    Readable(stopFd_, stopFd_);
    return;
  }
  std::vector<int> open;
  while (Readable(listener_, stopFd_)) {
    const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) continue;
    if (!Readable(connection, stopFd_)) {
      ::close(connection);
      break;
    }
    char request[4096];
    // A client that leaves without sending anything is neither counted nor answered.
    if (::read(connection, request, sizeof(request)) <= 0) {
      ::close(connection);
      continue;
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++requests_;
    }
    // Sent before the answer, so a waiter may wake while the client is still waiting for its
    // reply.
    changed_.notify_all();
    Answer(connection);
    if (mode_ == Mode::kClose || mode_ == Mode::kReset) {
      ::close(connection);
    } else {
      // Left open so that the client does not see an end of stream after the bytes.
      open.push_back(connection);
    }
  }
  for (int connection : open) ::close(connection);
}

void TcpPeer::Answer(int connection) {
  std::string bytes;
  switch (mode_) {
    case Mode::kClose:
      return;
    case Mode::kReset: {
      // Lingering for zero seconds makes the close in Serve send a reset instead of an orderly
      // end.
      const linger abort{1, 0};
      ::setsockopt(connection, SOL_SOCKET, SO_LINGER, &abort, sizeof(abort));
      return;
    }
    case Mode::kGarbage:
      // An SNMP message starts with the sequence tag 0x30, so the first byte already rules one
      // out.
      bytes = std::string("\xff\x01 no message here \x00\x7f", 20);
      break;
    case Mode::kOversized:
      // 0x84 announces four length bytes, here 0x7fffffff or 2147483647, yet just three bytes of
      // content follow.
      bytes = std::string("\x30\x84\x7f\xff\xff\xff\x02\x01\x01", 9);
      break;
    case Mode::kUnreachable:
      return;
  }
  // Without MSG_NOSIGNAL, a client that has already gone could end the test process with SIGPIPE.
  [[maybe_unused]] const ssize_t sent = ::send(connection, bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

}  // namespace fc_test
