#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "wire/datagram_tap.h"
#include "wire/port_probe.h"

namespace fchost {

// What fchost knows about one cabinet's check when it ends.
struct CheckFacts {
  std::string host;  // as the address names it
  unsigned port = 161;
  bool stream = false;
  bool v3 = false;
  std::string user;           // SNMPv3
  std::string level;          // SNMPv3 security level
  long timeoutMs = 10000;
  long retries = 1;
  bool published = false;     // the cycle committed a record
  std::string mismatch;       // how the record differs from the targets line's expectations
  std::string unusable;       // why the address or settings cannot be used
  std::string unresolved;     // the resolver's reason
  PortProbe::Outcome probe = PortProbe::Outcome::kPending;
  int probeError = 0;         // the probe's errno for kUnreachable
  EndpointWatch::Seen seen;
  bool stopped = false;       // a signal cut the check short
  // After a probe that was answered and a walk that got nothing: whether
  // the agent still answers the probe (none: not asked).
  std::optional<bool> answersNow;
};

// The device's own thread pauses this long after each cycle; a walk longer
// than that keeps the host's schedule walking more than pausing.
constexpr double kDevicePauseMs = 5000;

// True when the verdict would be a time-out after a probe the agent
// answered: whether it still answers tells an agent that stopped from one
// that answers but not the walk (`answersNow`). Pure.
bool WantsRecheck(const CheckFacts& facts);
// How long the recheck waits: the time-out, within 100 to 1000 ms.
std::chrono::milliseconds RecheckWait(const CheckFacts& facts);

// One cabinet's verdict: a word for machines and tables ("ok", "timeout",
// "refused", ...) and, for a failure, its cause in words.
struct Verdict {
  std::string word;
  std::string cause;
  // The failure is the settings' (exit status 2), not the cabinet's.
  bool unusable = false;
};

Verdict Judge(const CheckFacts& facts);

// Every verdict word a cabinet can get: from Judge, and in a site check
// `not-checked` for one whose turn a signal forestalled.
inline constexpr const char* kVerdictWords[] = {
    "ok", "mismatch", "partial", "slow", "timeout", "refused", "no-route", "host-unreachable",
    "connect-timeout", "unknown-host", "unknown-user", "auth-failure", "decryption-error",
    "agent-error", "no-data", "wrong-types", "not-snmp", "error", "unusable", "stopped",
    "not-checked"};

}  // namespace fchost
