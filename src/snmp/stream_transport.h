#pragma once

#include "snmp/peer_address.h"
#include "snmp/snmp_library.h"

namespace fc {

// What ConnectStream ended with.
struct StreamTransport {
  netsnmp_transport* transport = nullptr;  // the caller's, when made
  bool stopped = false;                    // `stopFd` fired first
  bool timedOut = false;                   // `waitMs` passed first
  bool unknownHost = false;                // the name did not resolve
  int error = 0;                           // errno of a failed attempt
};

// Connects to the stream peer `peer` (TCP over IPv4 or IPv6, or a Unix
// socket) on the calling thread, without the library lock, and makes the
// library's client transport of the connected socket. The connect is
// non-blocking: it ends after `waitMs`, or when `stopFd` becomes readable,
// whatever the peer's network does with the handshake, and leaves nothing
// behind. A name is looked up on the calling thread too.
StreamTransport ConnectStream(const PeerAddress& peer, int stopFd, long waitMs);

// Closes and frees a transport that no session owns; null is fine.
void CloseTransport(netsnmp_transport* transport) REQUIRES(!snmpLibraryMutex);

}  // namespace fc
