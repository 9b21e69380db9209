/*
 * Sets up troubled devices to run beside healthy ones, so a test can see whether one disturbs the
 * other. NeighbourPeers owns the endpoints and turns each kind into an address and settings.
 * RunningNeighbours makes a device from each of those and gives it a host thread, which refreshes
 * the device when Pulse is called. Stop ends the threads before the devices go, and the peers must
 * outlive the whole run.
 */
#include "support/neighbours.h"

#include <chrono>
#include <functional>
#include <sstream>
#include <stdexcept>

#include "sim/loopback_udp.h"

namespace fc_test {
namespace {

using Level = sim::UsmUser::Level;

const char kUser[] = "fcshared";
const char kAuth[] = "fc-auth-Good-4417", kPriv[] = "fc-priv-Good-9023";
const char kCloneAuth[] = "fc-auth-Clone-5128", kClonePriv[] = "fc-priv-Clone-6604";
const char kEngine[] = "fc-cloned-cabinet";
// Ten times the neighbours' 200 ms timeout, so a lookup this slow outlasts the time such a device
// is given for an answer.
constexpr auto kSlowLookup = std::chrono::seconds(2);
constexpr int kNeighbourTimeoutMs = 200;
constexpr int kHealthyTimeoutMs = 2000;

// Takes the settings by value, so the caller's object keeps its own timeout and can be used again.
Json::Value Timeout(Json::Value app, int ms) {
  app["snmp_timeout_ms"] = ms;
  return app;
}

Json::Value Priv(const char* auth, const char* priv) {
  return V3App(kUser, "authPriv", "SHA-256", auth, "AES", priv);
}

}  // namespace

// ParseNeighbourKinds searches this list, so a new kind has to be added here as well as to
// NeighbourName before it can be chosen by name.
const std::vector<NeighbourKind>& AllNeighbourKinds() {
  static const std::vector<NeighbourKind> kinds = {
      NeighbourKind::kWrongV3Passphrase, NeighbourKind::kClonedEngineId,
      NeighbourKind::kSlowHostName,      NeighbourKind::kStalledTcpConnect,
      NeighbourKind::kTlsPrefix,         NeighbourKind::kDeadPort,
      NeighbourKind::kNulInSetting};
  return kinds;
}

const char* NeighbourName(NeighbourKind kind) {
  switch (kind) {
    case NeighbourKind::kWrongV3Passphrase: return "wrong-v3-passphrase";
    case NeighbourKind::kClonedEngineId: return "cloned-engine-id";
    case NeighbourKind::kSlowHostName: return "slow-host-name";
    case NeighbourKind::kStalledTcpConnect: return "stalled-tcp-connect";
    case NeighbourKind::kTlsPrefix: return "tls-prefix";
    case NeighbourKind::kDeadPort: return "dead-port";
    case NeighbourKind::kNulInSetting: return "nul-in-setting";
  }
  return "?";
}

std::vector<NeighbourKind> ParseNeighbourKinds(const std::string& names) {
  std::vector<NeighbourKind> kinds;
  std::istringstream list(names);
  for (std::string name; std::getline(list, name, ',');) {
    // Empty pieces are skipped, so "dead-port,,tls-prefix" gives two kinds and an empty string
    // gives none. Names must match exactly, spaces included, and a repeated name gives its kind
    // twice.
    if (name.empty()) continue;
    bool found = false;
    for (NeighbourKind kind : AllNeighbourKinds()) {
      if (name == NeighbourName(kind)) {
        kinds.push_back(kind);
        found = true;
      }
    }
    if (!found) throw std::invalid_argument("no neighbour kind " + name);
  }
  return kinds;
}

// The cabinet and its clone get the same variables, user name and engine id but different
// passphrases, so only the keys tell the two apart.
NeighbourPeers::NeighbourPeers()
    : values_(MappedValues(6)),
      cabinet_(values_.variables, "Vantor57", {{kUser, Level::kPriv, "SHA-256", kAuth, "AES", kPriv}},
               /*tcp=*/true, kEngine),
      clone_(values_.variables, "Vantor57",
             {{kUser, Level::kPriv, "SHA-256", kCloneAuth, "AES", kClonePriv}}, false, kEngine),
      stalled_(TcpPeer::Mode::kUnreachable),
      deadPort_(sim::FreeLoopbackPort()),
      slowNames_(kSlowLookup) {}

// All three reach the same cabinet, which several of the neighbours also address, with a timeout
// of 2000 ms against their 200.
std::vector<DeviceSetup> NeighbourPeers::Healthy() const {
  Json::Value v2c(Json::objectValue);
  return {{"v2c over UDP", cabinet_.Address(), Timeout(v2c, kHealthyTimeoutMs)},
          {"v2c over TCP", cabinet_.TcpAddress(), Timeout(v2c, kHealthyTimeoutMs)},
          {"SNMPv3 authPriv", cabinet_.Address(), Timeout(Priv(kAuth, kPriv), kHealthyTimeoutMs)}};
}

DeviceSetup NeighbourPeers::Neighbour(NeighbourKind kind) const {
  const std::string port = std::to_string(cabinet_.Port());
  const std::string dead = std::to_string(deadPort_);
  Json::Value v2c(Json::objectValue);
  // Starts from a working v2c setup on the cabinet; each case below changes only what makes its
  // kind troublesome.
  DeviceSetup setup{NeighbourName(kind), cabinet_.Address(), Timeout(v2c, kNeighbourTimeoutMs)};
  switch (kind) {
    case NeighbourKind::kWrongV3Passphrase:
      setup.app = Timeout(Priv("fc-auth-Wrong-0000", kPriv), kNeighbourTimeoutMs);
      break;
    case NeighbourKind::kClonedEngineId:
      setup.address = clone_.Address();
      setup.app = Timeout(Priv(kCloneAuth, kClonePriv), kNeighbourTimeoutMs);
      break;
    case NeighbourKind::kSlowHostName:
      // The port is the cabinet's real one, so the trouble lies in resolving the name and not in
      // what answers behind it.
      setup.address = std::string("udp:cabinet") + SlowNames::kSuffix + ":" + port;
      break;
    case NeighbourKind::kStalledTcpConnect:
      setup.address = stalled_.Address();
      break;
    case NeighbourKind::kTlsPrefix:
      setup.address = "dtlsudp:127.0.0.1:" + dead;
      break;
    case NeighbourKind::kDeadPort:
      setup.address = "udp:127.0.0.1:" + dead;
      break;
    case NeighbourKind::kNulInSetting:
      setup.app = Timeout(Priv(kAuth, kPriv), kNeighbourTimeoutMs);
      // Joined from pieces because a literal with a NUL inside would end there when converted. The
      // result is ten characters long: the eight of the user name, the NUL and the x.
      setup.app["snmp_user"] = std::string(kUser) + std::string(1, '\0') + "x";
      break;
  }
  return setup;
}

RunningNeighbours::RunningNeighbours(NeighbourPeers& peers,
                                     const std::vector<NeighbourKind>& kinds)
    : peers_(peers) {
  // Taken before the first device is made; Stop has the matching Release.
  peers.slowNames().Hold();
  for (NeighbourKind kind : kinds) {
    const DeviceSetup setup = peers.Neighbour(kind);
    // The plain settings first, then the SNMPv3 ones alone: a setting the
    // device refuses leaves it cycling on the plain ones.
    Json::Value plain = setup.app;
    Json::Value v3(Json::objectValue);
    for (const std::string& key : setup.app.getMemberNames()) {
      // The rfind at position 0 tests for the prefix. The user name, for example, moves to v3,
      // while timeout and retries stay with the plain settings.
      if (key.rfind("snmp_", 0) == 0 && key != "snmp_timeout_ms" && key != "snmp_retries") {
        v3["appSetting"][key] = setup.app[key];
        plain.removeMember(key);
      }
    }
    devices_.push_back(MakeSnmpDevice(setup.address, plain));
    if (!v3.empty()) {
      try {
        devices_.back().device->InitSetting(v3);
      } catch (const std::exception&) {
        // Refused: what the test wants of such a setting is only that it
        // harms nobody.
      }
    }
  }
  // Threads start only when all devices exist, so devices_ no longer grows while they run, and an
  // exception while making a device leaves no thread to join.
  for (SnmpDevice& made : devices_) {
    hosts_.emplace_back(&RunningNeighbours::Host, this, std::ref(*made.device));
  }
}

RunningNeighbours::~RunningNeighbours() { Stop(); }

void RunningNeighbours::Host(ProbeDevice& device) {
  std::size_t seen = 0;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      pulsed_.wait(lock, [&] { return stop_ || pulses_ > seen; });
      if (stop_) return;
      // Takes the latest count, so pulses that arrive during a refresh merge: three of them lead
      // to one more cycle, not three.
      seen = pulses_;
    }
    ++cycles_;
    // Runs without the lock, so a device stuck in a slow refresh does not hold up Pulse, Stop or
    // the other hosts.
    device.RefreshStatus();
  }
}

void RunningNeighbours::Pulse() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++pulses_;
  }
  pulsed_.notify_all();
}

// The order matters: the flag and the wake-up end idle hosts, the release frees one held in a
// lookup, and the devices are cleared only after the joins because the hosts hold references to
// them. A second call, as from the destructor, finds both lists empty.
void RunningNeighbours::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  pulsed_.notify_all();
  // A neighbour inside its slow lookup answers now.
  peers_.slowNames().Release();
  for (std::thread& host : hosts_) {
    if (host.joinable()) host.join();
  }
  hosts_.clear();
  devices_.clear();
}

}  // namespace fc_test
