#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <json/value.h>

#include "sim/snmpd_agent.h"
#include "support/slow_names.h"
#include "support/snmp_cabinet_values.h"
#include "support/snmp_device.h"
#include "support/tcp_peer.h"

namespace fc_test {

// The misconfigured, unreachable or slow devices a host process holds
// beside healthy ones.
enum class NeighbourKind {
  kWrongV3Passphrase,  // the healthy SNMPv3 device's agent and user, a wrong passphrase
  kClonedEngineId,     // an agent cloned from the healthy one: engine id and user name
  kSlowHostName,       // a host name whose every lookup takes seconds
  kStalledTcpConnect,  // a TCP peer whose handshake never completes
  kTlsPrefix,          // a (D)TLS transport the device does not set up
  kDeadPort,           // nothing listens
  kNulInSetting,       // a NUL inside snmp_user
};
const std::vector<NeighbourKind>& AllNeighbourKinds();
const char* NeighbourName(NeighbourKind kind);
// A comma-separated list of names; throws std::invalid_argument for one
// that names no kind.
std::vector<NeighbourKind> ParseNeighbourKinds(const std::string& names);

// An address and the appSetting keys for it (merged as MakeSnmpDevice does).
struct DeviceSetup {
  std::string name;
  std::string address;
  Json::Value app;
};

// What healthy devices and their neighbours talk to: the cabinet (UDP and
// TCP, v2c and an SNMPv3 user), its clone (same engine id, same user name,
// other passphrases), a stalled TCP peer, a dead port and the slow
// resolver. Create and destroy it on one long-lived thread (snmpd's rule).
class NeighbourPeers {
 public:
  NeighbourPeers();

  const CabinetValues& values() const { return values_; }
  // v2c over UDP, v2c over TCP, SNMPv3 authPriv: each must publish every
  // cycle, in its own round trips.
  std::vector<DeviceSetup> Healthy() const;
  DeviceSetup Neighbour(NeighbourKind kind) const;
  SlowNames& slowNames() { return slowNames_; }

 private:
  CabinetValues values_;
  sim::SnmpdAgent cabinet_;
  sim::SnmpdAgent clone_;
  TcpPeer stalled_;
  uint16_t deadPort_;
  SlowNames slowNames_;
};

// Neighbours cycling, each on a host thread of its own, until Stop() or
// destruction, which also destroys them. A neighbour begins a cycle at each
// Pulse() that finds it idle, as a host polls its devices together: so they
// run beside the healthy devices' cycles without loading the shared agents
// more than a host would.
class RunningNeighbours {
 public:
  RunningNeighbours(NeighbourPeers& peers, const std::vector<NeighbourKind>& kinds);
  ~RunningNeighbours();
  RunningNeighbours(const RunningNeighbours&) = delete;
  RunningNeighbours& operator=(const RunningNeighbours&) = delete;

  // A healthy device begins a cycle.
  void Pulse();
  // Cycles the neighbours have begun so far.
  std::size_t Cycles() const { return cycles_.load(); }
  void Stop();

 private:
  void Host(ProbeDevice& device);

  NeighbourPeers& peers_;
  std::vector<SnmpDevice> devices_;
  std::vector<std::thread> hosts_;
  std::mutex mutex_;
  std::condition_variable pulsed_;
  std::size_t pulses_ = 0;  // guarded by mutex_
  bool stop_ = false;       // guarded by mutex_
  std::atomic<std::size_t> cycles_{0};
};

}  // namespace fc_test
