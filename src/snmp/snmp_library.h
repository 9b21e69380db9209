#pragma once

// Sessions and PDUs of the net-snmp library. Every call of the library
// keeps to the lock rules of library_lock.h.

#include <memory>
#include <optional>
#include <string>

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include "base/mutex.h"
#include "base/thread_annotations.h"
#include "snmp/engine/exchange_conversation.h"
#include "snmp/peer_address.h"
#include "snmp/report_lines.h"

namespace fc {

class UsmSessionUser;

// The library's lock (library_lock.h), named here for the annotations.
extern Mutex snmpLibraryMutex;

// Fills `session` with the library's defaults. The library's one-time set-up
// runs exactly once in the process, before any session is made.
void InitSessionDefaults(netsnmp_session* session);


// An opened single-session handle; closing takes SnmpGlobalMutex(). The
// close calls the callback of every request still pending, with a time-out.
// An SNMPv3 session's own user (snmp_v3_user.h) goes with it.
struct SessionCloser {
  SessionCloser();
  SessionCloser(SessionCloser&&) noexcept;
  SessionCloser& operator=(SessionCloser&&) noexcept;
  ~SessionCloser() REQUIRES(!snmpLibraryMutex);
  void operator()(void* handle) const REQUIRES(!snmpLibraryMutex);
  mutable std::unique_ptr<UsmSessionUser> user;
};
using SessionHandle = std::unique_ptr<void, SessionCloser>;

struct PduFreer {
  void operator()(netsnmp_pdu* pdu) const { snmp_free_pdu(pdu); }
};
using PduHandle = std::unique_ptr<netsnmp_pdu, PduFreer>;

// Opens a single session of the stream peer `peer` (`settings->peername`
// as ParsePeer read it) from `settings` (copied by the library), as
// snmp_sess_open would, with the community check of snmp_answer_check.h, and
// with its socket's sends and receives outside SnmpGlobalMutex(): every call
// on it that may send or receive (send, read, timeout, close) is made with
// the lock held, which the library gives up for the system call. The peer
// connects without the library lock, for at most the session's timeout and
// retries, and `stopFd` becoming readable cuts the connect short: null then,
// without a line. On another failure puts the library's error line, prefixed
// `program`, into `lines` and returns null. A transport the client does not
// offer gets the plug-in's line instead; so does a datagram peer, which no
// session carries (the exchange engine does). An SNMPv3 session opened with
// SNMP_FLAGS_DONT_PROBE knows no engine yet (see DiscoverEngine).
SessionHandle OpenSession(netsnmp_session* settings, const PeerAddress& peer, const char* program,
                          int stopFd, ReportLines& lines) REQUIRES(!snmpLibraryMutex);

// The UDP address of the datagram peer `peer` (ParsePeer of
// `settings->peername`), its name looked up without the library lock.
// Nothing when it cannot be had, with the library's open-failure line
// prefixed `program` in `lines`, as an open of the peer would have said it.
std::optional<UdpPeer> DatagramAddress(netsnmp_session* settings, const PeerAddress& peer,
                                       const char* program, ReportLines& lines)
    REQUIRES(!snmpLibraryMutex);

// The library's error for a transport that could not be made with the
// system's `error`: a process or machine out of descriptors or memory has no
// socket (SNMPERR_NO_SOCKET), anything else is a bad address.
int TransportError(int error);

// The library's open-failure line for `settings->peername`, prefixed
// `program`, with the library's error `snmpErrno` and the system's `error`,
// into `lines`.
void ReportOpenFailure(netsnmp_session* settings, const char* program, int snmpErrno, int error,
                       ReportLines& lines) REQUIRES(!snmpLibraryMutex);

// A new PDU of `command`, or null.
PduHandle NewPdu(int command) REQUIRES(!snmpLibraryMutex);

}  // namespace fc
