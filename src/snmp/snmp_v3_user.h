#pragma once

#include <ctime>
#include <string>

#include "base/thread_annotations.h"
#include "snmp/library_lock.h"

namespace fc {

// An agent's clock as a session learnt it, for the next session of the same
// device to begin with.
struct UsmClock {
  std::string engineId;  // empty: none learnt
  u_int boots = 0;
  u_int time = 0;
  std::time_t received = 0;
  u_int authenticated = 0;
};

// One SNMPv3 session's user: its keys localised for the agent's engine, and
// the agent's clock as this session last learnt it. The library keeps both
// process-wide, by engine id and user name, so two devices that share a user
// name on one agent, or on agents cloned with one engine id, would sign,
// encrypt and check with each other's keys and clocks. Instead each session
// owns its own entries and puts them into the library's tables for the
// extent of each library call it makes (Install), taking the clock back out
// before it lets go of the lock (Save): then no device sees another's. A
// session that has not learnt its agent's clock yet installs none (boots
// and time 0), so that the agent's report of its clock is taken and the
// request sent again, as for a session of the library's own.
//
// Every member requires SnmpGlobalMutex(), which keeps the entries in place
// while the library reads them. Outlives its session's last library call.
class UsmSessionUser {
 public:
  explicit UsmSessionUser(netsnmp_session* session) : session_(session) {}
  ~UsmSessionUser();
  UsmSessionUser(const UsmSessionUser&) = delete;
  UsmSessionUser& operator=(const UsmSessionUser&) = delete;

  // Takes over the user that the library makes from the session's keys once
  // the session knows the agent's engine id; false when it cannot.
  bool CreateUser() REQUIRES(snmpLibraryMutex);
  void Install() REQUIRES(snmpLibraryMutex);
  void Save() REQUIRES(snmpLibraryMutex);
  // The agent's clock as not known (boots and time 0, not authenticated),
  // in the table too: the next authentic report of the agent's clock is
  // taken, whatever it says.
  void ForgetClock() REQUIRES(snmpLibraryMutex);
  // The clock as last saved; with no engine id when none is known.
  UsmClock Clock() const REQUIRES(snmpLibraryMutex);
  // Begins with `clock`, when it is of the engine this session now knows.
  void Adopt(const UsmClock& clock) REQUIRES(snmpLibraryMutex);

 private:
  bool KnowsEngine();

  netsnmp_session* session_;  // the opened session's own settings
  std::string engineId_;
  usmUser* user_ = nullptr;  // owned
  bool clockKnown_ = false;
  bool clockInstalled_ = false;  // Install has put the clock in the table
  u_int boots_ = 0;
  u_int time_ = 0;
  std::time_t received_ = 0;
  u_int authenticated_ = 0;
};

// The session user whose entries the calling thread's library calls use,
// kept in place across the lock's release around socket calls; null when
// none. Set by SessionLock (snmp_library.h).
UsmSessionUser* InstalledUser();
void SetInstalledUser(UsmSessionUser* user);

}  // namespace fc
