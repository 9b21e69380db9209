#include "snmp/snmp_v3_discovery.h"
#include "snmp/library_lock.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include "snmp/snmp_v3_user.h"

namespace fc {
PduHandle EngineProbePdu() {
  PduHandle probe = NewPdu(SNMP_MSG_GET);
  if (!probe) return probe;
  probe->version = SNMP_VERSION_3;
  probe->securityModel = SNMP_SEC_MODEL_USM;
  probe->securityLevel = SNMP_SEC_LEVEL_NOAUTH;
  // Freed with the PDU.
  probe->securityName = static_cast<char*>(std::calloc(1, 1));
  probe->securityNameLen = 0;
  if (probe->securityName == nullptr) probe.reset();
  return probe;
}

int DiscoverEngine(SessionHandle& session, ResponseInbox& inbox, int stopFd,
                   const UsmClock& kept) {
  netsnmp_session* opened = nullptr;
  {
    const LibraryLock lock;
    opened = snmp_sess_session(session.get());
    if (opened == nullptr) return STAT_ERROR;
    // The open clears the flag; without it the first request would probe
    // again, blocking.
    opened->flags |= SNMP_FLAGS_DONT_PROBE;
    // From the probe on, the agent's clock as this session learns it is
    // this session's alone.
    session.get_deleter().user = std::make_unique<UsmSessionUser>(opened);
    opened->myvoid = session.get_deleter().user.get();
  }
  if (opened->securityEngineIDLen == 0) {
    PduHandle probe = EngineProbePdu();
    if (!probe) return STAT_ERROR;
    PduHandle response;
    // The library takes the engine id from the agent's report into the
    // session before the exchange returns.
    const int status = Exchange(session.get(), std::move(probe), inbox, stopFd, &response);
    if (status == kExchangeStopped || status == STAT_TIMEOUT) return status;
  }
  const SessionLock lock(session.get());
  if (opened->securityEngineIDLen == 0) return STAT_ERROR;
  if (!session.get_deleter().user->CreateUser()) return STAT_ERROR;
  session.get_deleter().user->Adopt(kept);
  return STAT_SUCCESS;
}

UsmClock SessionClock(const SessionHandle& session) {
  const LibraryLock lock;
  const UsmSessionUser* user = session.get_deleter().user.get();
  return user != nullptr ? user->Clock() : UsmClock();
}

}  // namespace fc
