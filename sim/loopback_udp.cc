#include "sim/loopback_udp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <random>
#include <system_error>

namespace sim {

LoopbackUdpSocket::LoopbackUdpSocket() : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
  if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t length = sizeof(addr);
  // The bind to port 0 makes the system choose; getsockname then writes the chosen port back into
  // addr.
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
    // The close may overwrite errno, so the cause is saved first. The destructor does not run
    // after a throwing constructor, hence the close here.
    const int error = errno;
    ::close(fd_);
    throw std::system_error(error, std::generic_category(), "bind to 127.0.0.1");
  }
  port_ = ntohs(addr.sin_port);
}

LoopbackUdpSocket::~LoopbackUdpSocket() { ::close(fd_); }

std::string LoopbackAddress(uint16_t port) { return "udp:127.0.0.1:" + std::to_string(port); }

namespace {

// Below the kernel's range for ephemeral ports (32768 and up by default), so
// that no socket bound to port 0 — an SNMP client's, the exchange engine's —
// can take an agent's port while the agent restarts.
constexpr uint16_t kFirstPort = 20000;
constexpr uint16_t kLastPort = 32767;

bool Bindable(int type, uint16_t port) {
  const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
  ::close(fd);
  return bound;
}

}  // namespace

uint16_t FreeLoopbackPort() {
  // One for the process: a thread_local engine would put its 5 KB in every
  // thread of a program that links this, a benchmark's thousands of device
  // threads among them.
  static std::mutex mutex;
  static std::mt19937 pick{std::random_device{}()};
  std::uniform_int_distribution<int> ports(kFirstPort, kLastPort);
  for (int tries = 0; tries < 200; ++tries) {
    const auto port = [&] {
      const std::lock_guard<std::mutex> lock(mutex);
      return static_cast<uint16_t>(ports(pick));
    }();
    if (Bindable(SOCK_DGRAM, port) && Bindable(SOCK_STREAM, port)) return port;
  }
  return LoopbackUdpSocket().port();
}

}  // namespace sim
