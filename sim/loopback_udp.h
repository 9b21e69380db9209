#pragma once

#include <cstdint>
#include <string>

namespace sim {

// A UDP socket bound to 127.0.0.1 on a port the system picked; closed on
// destruction. Throws std::system_error when it cannot be had.
class LoopbackUdpSocket {
 public:
  LoopbackUdpSocket();
  ~LoopbackUdpSocket();
  LoopbackUdpSocket(const LoopbackUdpSocket&) = delete;
  LoopbackUdpSocket& operator=(const LoopbackUdpSocket&) = delete;

  int fd() const { return fd_; }
  uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

// Peer name in net-snmp syntax: "udp:127.0.0.1:PORT".
std::string LoopbackAddress(uint16_t port);

// A loopback port, free for UDP and TCP a moment ago and with no listener
// now, below the range the system hands out for port 0; somebody else may
// still take it before the caller binds it.
uint16_t FreeLoopbackPort();

}  // namespace sim
