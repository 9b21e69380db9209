#pragma once

#include <sys/socket.h>

#include <chrono>
#include <string>

namespace fchost {

// Asks the system whether anything listens at a cabinet's port, beside the
// device's own requests: a UDP socket connected to the cabinet sends one
// ordinary request (`hello`), and an ICMP port-unreachable answer makes the
// socket report the refusal, which an unconnected socket (the device's)
// never sees. A stream peer gets a connect of its own. Either way only the
// refusal, or the system's word that the address cannot be reached, counts:
// silence proves nothing. Not thread-safe; one owner.
class PortProbe {
 public:
  // kUnreachable: no route to the network or the host (error() says which).
  // kNoHandshake: a stream connect still unanswered when the probe stopped.
  enum class Outcome { kPending, kRefused, kAnswered, kUnreachable, kNoHandshake };

  PortProbe(const sockaddr* peer, socklen_t length, bool stream, const std::string& hello);
  ~PortProbe();
  PortProbe(const PortProbe&) = delete;
  PortProbe& operator=(const PortProbe&) = delete;

  // Poll for POLLIN (and, for a stream, POLLOUT); -1 when no socket could
  // be had.
  int fd() const { return fd_; }
  bool WantsWrite() const { return stream_ && !connected_; }
  // Reads what happened once fd() is ready; kPending while nothing has.
  Outcome Check();
  // ENETUNREACH or EHOSTUNREACH once Check gave kUnreachable, else 0.
  int error() const { return error_; }
  // Sends the request again (a datagram probe only): the system may drop a
  // port-unreachable answer when many go out at once.
  void Resend();

 private:
  int fd_ = -1;
  bool stream_ = false;
  bool connected_ = false;
  Outcome outcome_ = Outcome::kPending;
  int error_ = 0;
  std::string hello_;

  // Takes `error` as the outcome when it is one the probe names.
  void Failed(int error);
};

// Whether the datagram agent at `peer` answers `hello` within `wait`, asked
// afresh: an agent that answered a probe as its check began may since have
// stopped. Blocks the caller for at most `wait`.
bool AnswersNow(const sockaddr* peer, socklen_t length, const std::string& hello,
                std::chrono::milliseconds wait);

// The request a probe sends: an SNMPv2c get of sysUpTime.0 with the run's
// community, or the SNMPv3 engine discovery message that every SNMPv3
// exchange begins with. Pure.
std::string ProbeHello(bool v3, const std::string& community);

}  // namespace fchost
