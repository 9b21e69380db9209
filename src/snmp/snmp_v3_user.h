#pragma once

#include <ctime>
#include <string>

#include "base/thread_annotations.h"
#include "snmp/library_lock.h"

namespace fc {

// One SNMPv3 session's user: its keys localised for the agent's engine, and
// the agent's clock as this session last learnt it. The library keeps both
// process-wide, by engine id and user name, so two devices that share a user
// name on one agent, or on agents cloned with one engine id, would sign,
// encrypt and check with each other's keys and clocks. Instead each session
// owns its own entries and puts them into the library's tables for the
// extent of each library call it makes (Install), taking the clock back out
// before it lets go of the lock (Save): then no device sees another's.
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

 private:
  bool KnowsEngine();

  netsnmp_session* session_;  // the opened session's own settings
  std::string engineId_;
  usmUser* user_ = nullptr;  // owned
  bool clockKnown_ = false;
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
