#pragma once

#include <memory>
#include <mutex>

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

namespace fc {

class UsmSessionUser;

// Guards the library's process-wide state. The library is built without its
// own locks, and even its single-session calls touch that state: creating a
// PDU draws the request and message ids from plain counters, building and
// parsing a packet run the security models and may count statistics, errors
// land in a shared buffer and error number, open and close run the one-time
// set-up and the transport and security tables. So every library call of
// this plug-in holds it, with three exceptions, each of one session or
// transport that only one thread uses:
// - a session opened by OpenSession sends and receives on its socket (the
//   system calls that copy packets) with the lock released; the library
//   takes it back before it goes on, so building, numbering and parsing
//   stay under it;
// - asking an open session for its next timeout without alarms
//   (Exchange) reads only that session's requests and the clock;
// - a stream peer's transport is made, and connects, without it
//   (stream_transport.h): that reads only the fixed domain table and the
//   peer name, and may block for minutes.
std::mutex& SnmpGlobalMutex();

// Holds SnmpGlobalMutex() for its extent. It spins a little before it
// sleeps: the lock is held for a few microseconds at a time, which is less
// than what putting a thread to sleep and waking it costs when many
// sessions' threads take it in turn.
class LibraryLock {
 public:
  LibraryLock();
  ~LibraryLock();
  LibraryLock(const LibraryLock&) = delete;
  LibraryLock& operator=(const LibraryLock&) = delete;
};

// SnmpGlobalMutex() held for one library call on the opened session
// `session`: for its extent, and across the lock's release around the
// socket's system calls, the session's SNMPv3 user and clock are the ones in
// the library's tables (snmp_v3_user.h).
class SessionLock {
 public:
  explicit SessionLock(void* session);
  ~SessionLock();
  SessionLock(const SessionLock&) = delete;
  SessionLock& operator=(const SessionLock&) = delete;

 private:
  LibraryLock lock_;
  UsmSessionUser* user_;
};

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
  ~SessionCloser();
  void operator()(void* handle) const;
  mutable std::unique_ptr<UsmSessionUser> user;
};
using SessionHandle = std::unique_ptr<void, SessionCloser>;

struct PduFreer {
  void operator()(netsnmp_pdu* pdu) const { snmp_free_pdu(pdu); }
};
using PduHandle = std::unique_ptr<netsnmp_pdu, PduFreer>;

// Opens a single session from `settings` (copied by the library), as
// snmp_sess_open would, with the answer checks of snmp_answer_check.h, and
// with its socket's sends and receives outside SnmpGlobalMutex(): every call
// on it that may send or receive (send, read, timeout, close) is made with
// the lock held, which the library gives up for the system call. On failure
// writes the library's error line, prefixed `program`, and returns null. An
// SNMPv3 session opened with SNMP_FLAGS_DONT_PROBE knows no engine yet (see
// DiscoverEngine). A stream peer connects without the library lock, for at
// most the session's timeout and retries, and `stopFd` becoming readable
// cuts the connect short: null then, without a line.
SessionHandle OpenSession(netsnmp_session* settings, const char* program, int stopFd);

// A new PDU of `command`, or null.
PduHandle NewPdu(int command);

}  // namespace fc
