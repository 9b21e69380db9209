#pragma once

// The SNMP client as a device sees it: one walk of the device's subtree per
// cycle, over datagrams or a stream, with the device's settings. The client
// owns the protocol (requests, tries, time-outs, SNMPv3 discovery and clock,
// reports, the bulk size); the device owns what the variables mean. This is
// the one header of the client that a device includes.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include "snmp/report_lines.h"
#include "snmp/request_shape.h"
#include "snmp/snmp_v3_keys.h"
#include "snmp/snmp_v3_settings.h"
#include "snmp/stop_signal.h"

namespace fc {

// Fills `session` with the library's defaults. The library's one-time set-up
// runs exactly once in the process, before any session is made.
void InitSessionDefaults(netsnmp_session* session);

// What a cycle walks: the device's settings as they stood at its start.
struct WalkRequest {
  // The device's session template (version, timeout, retries); its peer
  // name and community are the fields below.
  netsnmp_session session{};
  std::string peer;  // the address the host gave, as net-snmp reads one
  std::string community;
  V3Settings v3;
  V3Keys keys;
  RequestShape shape;
  // The subtree; a root of 0 or more than 128 sub-identifiers is not walked.
  const oid* root = nullptr;
  std::size_t rootLength = 0;
};

// One variable of the subtree, valid for the call only.
struct WalkVariable {
  const oid* suffix;  // the name below the root
  std::size_t suffixLength;
  u_char type;
  const u_char* value;
  std::size_t valueLength;
};

// Where a walk's variables go. The client calls `begin` once the walk starts
// from the root (after any SNMPv3 discovery of a stream peer), on the
// caller's thread, then `take` for each variable inside the subtree, in
// order, on whatever thread moves the walk's messages; neither after Walk
// has returned.
struct WalkSink {
  std::function<void()> begin;
  std::function<void(const WalkVariable&)> take;
};

enum class WalkEnd {
  kNotStarted,  // the peer could not be reached or had no engine: no variable came
  kClean,       // the subtree was walked to its end
  kAbandoned,   // the walk stopped part-way: what came must not be used
};

// How a walk ended, and the lines it has for standard error (the plug-in's
// and the library's, in order), to be written by the caller's thread once it
// holds no lock (WriteLines).
struct WalkResult {
  WalkEnd end = WalkEnd::kNotStarted;
  bool stopped = false;  // the stop was raised: the walk's end says nothing
  ReportLines lines;
};

// One device's client. Not thread-safe: one walk at a time.
class SnmpClient {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  SnmpClient();
  ~SnmpClient();
  SnmpClient(const SnmpClient&) = delete;
  SnmpClient& operator=(const SnmpClient&) = delete;

  // Walks `request`'s subtree; `stop` cuts it short.
  WalkResult Walk(WalkRequest request, const WalkSink& sink, StopSignal& stop);

  // True when the client holds no session and no request or answer of a walk
  // (between walks); what it keeps of the agent (its codec) aside.
  bool Idle() const;
  // The clock of every time the walk state reads (tests): the bulk size's
  // memory, the waits of its requests, and when the process's record of
  // agents' answers (agent_answers.h) has the agent answering. Called
  // between walks; the walk may call it on an engine thread.
  void SetClock(Clock clock);

 private:
  class State;
  std::unique_ptr<State> state_;
};

}  // namespace fc
