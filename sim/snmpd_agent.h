#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "sim/snmpd_users.h"

namespace sim {

// The value types snmpd's `override` directive can serve.
enum class VarType {
  kInteger,      // INTEGER, signed 32-bit decimal text
  kGauge,        // Gauge32 (Unsigned32), unsigned 32-bit decimal text
  kCounter,      // Counter32, unsigned 32-bit decimal text
  kTimeTicks,    // TimeTicks, unsigned 32-bit decimal text
  kOctetString,  // OCTET STRING, any bytes (NUL included)
};

// One served variable: numeric identifier (".1.3.6.1..."), type and value.
// A writable one takes SNMP sets (SnmpdAgent::Set) of its own type.
struct AgentVariable {
  std::string oid;
  VarType type;
  std::string value;
  bool writable = false;
};

// The snmpd configuration that serves `variables` read-only to `community`
// from 127.0.0.1 only, on udp:127.0.0.1:`port`; the writable ones may be set
// with `writeCommunity`, from 127.0.0.1 only, and nothing else may. Pure;
// throws std::invalid_argument for an identifier that is not numeric, a
// number text that its type cannot hold, a community with blanks or quotes,
// or writable variables without a write community. With `tcp` it also
// listens on tcp:127.0.0.1:`port`.
std::string SnmpdConfig(uint16_t port, const std::string& community,
                        const std::vector<AgentVariable>& variables, bool tcp = false,
                        const std::string& writeCommunity = "");

// net-snmp's real snmpd, serving fixed values on a free loopback port.
//
// The constructor writes the configuration into a fresh temporary directory
// (which also holds snmpd's persistent state and its output), starts snmpd
// in the foreground and returns once it answers an SNMP get; it throws
// std::runtime_error with snmpd's output when that does not happen within
// about 10 s. The destructor stops that snmpd (by its pid only) and removes
// the directory.
//
// snmpd is also told to end when the thread that started it ends, so a
// crashed test leaves no agent behind: create and destroy an agent on the
// same long-lived thread. Not thread-safe; one owner.
class SnmpdAgent {
 public:
  // With `tcp` it answers on tcp:127.0.0.1 too, on the same port number.
  explicit SnmpdAgent(std::vector<AgentVariable> variables, std::string community = "Vantor57",
                      bool tcp = false);
  // Also serves `users` over SNMPv3 (the community stays served). A
  // non-empty `engineId` (one word) is the text snmpd builds its SNMPv3
  // engine id from: agents given the same text share one engine id, as
  // cloned configurations do. A non-zero `engineBoots` is the boot count
  // that snmpd's persistent state holds before it starts (it counts its own
  // start on top), so that agents' clocks differ by whole boots.
  SnmpdAgent(std::vector<AgentVariable> variables, std::string community,
             std::vector<UsmUser> users, bool tcp = false, std::string engineId = "",
             unsigned engineBoots = 0);
  ~SnmpdAgent();
  SnmpdAgent(const SnmpdAgent&) = delete;
  SnmpdAgent& operator=(const SnmpdAgent&) = delete;

  // Peer name in net-snmp syntax: "udp:127.0.0.1:PORT".
  std::string Address() const;
  // "tcp:127.0.0.1:PORT", when made with `tcp`.
  std::string TcpAddress() const;
  uint16_t Port() const { return port_; }
  // Pid of the running snmpd.
  pid_t Pid() const { return pid_; }

  // Stops snmpd and starts it again on the same port, serving `variables`;
  // returns once it answers. Throws like the constructor.
  void Restart(std::vector<AgentVariable> variables);
  // As Restart, with the SNMPv3 engine id made from `engineId` (one word, as
  // the constructor takes it) from then on; the users stay, their keys
  // localised for the new engine.
  void Restart(std::vector<AgentVariable> variables, std::string engineId);

  // Serves `bytes` as the OCTET STRING value of the writable variable `oid`
  // from now on; throws std::runtime_error when snmpd does not take it. The
  // write community is made up per agent and never leaves it.
  void Set(const std::string& oid, const std::string& bytes);

  // Freezes snmpd (SIGSTOP): requests go unanswered, as from a silent
  // agent, until Resume(). The destructor resumes it before stopping it.
  void Pause();
  void Resume();

  // What snmpd has written so far.
  std::string Output() const;

 private:
  void WriteConfig(const std::vector<AgentVariable>& variables) const;
  // Starts snmpd on port_; false when it exited at once (port taken).
  bool Start();
  void Stop();

  std::string community_;
  bool tcp_ = false;
  std::string writeCommunity_;  // empty until a variable is writable
  std::vector<UsmUser> users_;
  std::string engineId_;
  unsigned engineBoots_ = 0;
  std::string probeOid_;
  std::string dir_;
  std::string configPath_;
  std::string logPath_;
  std::string snmpdPath_;
  uint16_t port_ = 0;
  pid_t pid_ = -1;
  bool paused_ = false;
};

}  // namespace sim
