#include "sim/loopback_udp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace sim {

LoopbackUdpSocket::LoopbackUdpSocket() : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
  if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t length = sizeof(addr);
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
    const int error = errno;
    ::close(fd_);
    throw std::system_error(error, std::generic_category(), "bind to 127.0.0.1");
  }
  port_ = ntohs(addr.sin_port);
}

LoopbackUdpSocket::~LoopbackUdpSocket() { ::close(fd_); }

std::string LoopbackAddress(uint16_t port) { return "udp:127.0.0.1:" + std::to_string(port); }

uint16_t FreeLoopbackPort() { return LoopbackUdpSocket().port(); }

}  // namespace sim
