#pragma once

// Inside the SNMP client (snmp_client.h is what a device sees): how it, and
// the simulated cabinet, call the net-snmp library.
//
// The library's process-wide lock, SnmpGlobalMutex(). The library is built
// without locks of its own, yet even its single-session calls touch state of
// the whole process: creating a PDU draws request and message ids from plain
// counters; building and parsing a message run the security models, which
// look users and agents' clocks up in process-wide tables, and count
// statistics; errors land in a shared buffer and error number; opening and
// closing a session run the one-time set-up and change the transport,
// session and user tables. So every library call holds the lock, except
// these, each of which touches only what its caller owns:
// - adding a variable to a PDU, and freeing a PDU: that PDU alone, and the
//   fixed table of security models;
// - setting the time-out of a session one has opened: that session alone;
// - the system calls that send and receive on the socket of a session
//   opened by OpenSession: the library's call holds the lock, and the
//   client gives it up for the system call alone and takes it back before
//   the library goes on;
// - asking an opened session for its next time-out without alarms
//   (Exchange): that session's pending requests and the clock;
// - looking a datagram peer's name up, and a stream peer's name lookup and
//   connect (OpenSession): the resolver and the client's own socket;
// - deriving SNMPv3 keys from a passphrase (DeriveKey): the fixed protocol
//   table and the hash;
// - the error texts of snmp_errstring: a fixed table;
// - calling the host's own log handlers (WriteLines): under the log lock,
//   which is taken before this one and never under it; the handlers' list
//   is read under this one.
// No line is written with the lock held, nor on an engine thread: the
// client's lines, and what the library logs inside a call (its log handler,
// report_lines.h), are kept in the walk's ReportLines and written by the
// cycle's own thread after the walk, so that a standard error that blocks
// holds up its writer alone; so are the host's own log handlers called.
// Taking the lock puts a log handler that the host registered since behind
// the plug-in's (GuardHostLogHandlers), before any call can log to it.
// Nothing else calls the library. The exchange engine (exchange_engine.h)
// calls it not at all: it moves the datagrams whose messages a MessageCodec
// builds and reads, under the lock, for the conversation it serves; an
// SNMPv2c GetBulk and its Response the codec builds from a template and
// reads in place without the library (bulk_template.h, response_reader.h),
// so without the lock, unless the reader leaves the answer to the library.
//
// What the library keeps per process, and how it is kept from letting one
// device reach another:
// - SNMPv3 users and agents' clocks, by engine id and user name: each
//   device's MessageCodec (kept by its client from cycle to cycle for a
//   datagram peer), and each stream session, owns its own, puts them in the
//   library's tables only for the extent of its own calls (SessionLock, the
//   codec's lock; snmp_v3_user.h), and never takes a clock out of the table
//   that it did not put there: until its own agent has said its clock, it
//   has none;
// - transports: each stream session has its own socket, closed with it;
//   datagrams share the engine's few sockets, and an answer is taken only
//   from its request's address and port, with its id;
// - name lookups: made for each open, outside the lock, and not cached;
// - the error buffer: read only under the lock, right after the call that
//   set it.

#include "base/mutex.h"
#include "base/thread_annotations.h"
#include "snmp/snmp_library.h"

namespace fc {

class UsmSessionUser;

// The lock itself; SnmpGlobalMutex() names it for callers.
extern Mutex snmpLibraryMutex;
Mutex& SnmpGlobalMutex() RETURN_CAPABILITY(snmpLibraryMutex);

// Holds SnmpGlobalMutex() for its extent. It spins a little before it
// sleeps: the lock is held for a few microseconds at a time, which is less
// than what putting a thread to sleep and waking it costs when many
// sessions' threads take it in turn.
class SCOPED_CAPABILITY LibraryLock {
 public:
  LibraryLock() ACQUIRE(snmpLibraryMutex);
  ~LibraryLock() RELEASE();
  LibraryLock(const LibraryLock&) = delete;
  LibraryLock& operator=(const LibraryLock&) = delete;
};

// SnmpGlobalMutex() held for one library call on the opened session
// `session`: for its extent, and across the lock's release around the
// socket's system calls, the session's SNMPv3 user and clock are the ones in
// the library's tables (snmp_v3_user.h).
class SCOPED_CAPABILITY SessionLock {
 public:
  explicit SessionLock(void* session) ACQUIRE(snmpLibraryMutex);
  ~SessionLock() RELEASE();
  SessionLock(const SessionLock&) = delete;
  SessionLock& operator=(const SessionLock&) = delete;

 private:
  LibraryLock lock_;
  UsmSessionUser* user_;
};

}  // namespace fc

