#pragma once

#include <string>

#include "snmp/snmp_library.h"

namespace fc {

// True when `peer` (net-snmp peer syntax) names a connection-oriented
// transport: a TCP or Unix stream prefix, or no prefix with `streamDefault`.
// Pure.
bool StreamPeer(const std::string& peer, bool streamDefault);

// What MakeStreamTransport ended with.
struct StreamTransport {
  netsnmp_transport* transport = nullptr;  // the caller's, when made
  bool stopped = false;                    // `stopFd` fired first
  bool timedOut = false;                   // `waitMs` passed first
  int error = 0;                           // errno of a failed attempt
};

// Makes the library's client transport for the stream peer `peer` on a
// thread of its own and without the library lock: its connect blocks in the
// kernel for as long as the peer's network drops the handshake (minutes),
// out of reach of any session timeout or stop signal. Waits at most `waitMs`
// or until `stopFd` becomes readable; a transport made after the caller gave
// up is closed by that thread. Once a caller has given up, the plug-in stays
// loaded until the process ends, since that thread still runs its code.
StreamTransport MakeStreamTransport(const std::string& peer, int localPort,
                                    const char* defaultDomain, int stopFd, long waitMs);

// Closes and frees a transport that no session owns; null is fine.
void CloseTransport(netsnmp_transport* transport);

}  // namespace fc
