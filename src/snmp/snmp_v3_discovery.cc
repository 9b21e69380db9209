#include "snmp/snmp_v3_discovery.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace fc {
namespace {

PduHandle ProbePdu() {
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

}  // namespace

int DiscoverEngine(void* session, ResponseInbox& inbox, int stopFd) {
  netsnmp_session* opened = nullptr;
  {
    std::lock_guard<std::mutex> lock(SnmpGlobalMutex());
    opened = snmp_sess_session(session);
    if (opened == nullptr) return STAT_ERROR;
    // The open clears the flag; without it the first request would probe
    // again, blocking.
    opened->flags |= SNMP_FLAGS_DONT_PROBE;
  }
  if (opened->securityEngineIDLen == 0) {
    PduHandle probe = ProbePdu();
    if (!probe) return STAT_ERROR;
    PduHandle response;
    // The library takes the engine id from the agent's report into the
    // session before the exchange returns.
    const int status = Exchange(session, std::move(probe), inbox, stopFd, &response);
    if (status == kExchangeStopped || status == STAT_TIMEOUT) return status;
  }
  std::lock_guard<std::mutex> lock(SnmpGlobalMutex());
  if (opened->securityEngineIDLen == 0) return STAT_ERROR;
  // The library keeps users process-wide by engine and name and would
  // keep an earlier session's protocols: the settings in force win.
  if (usmUser* stale = usm_get_user(opened->securityEngineID, opened->securityEngineIDLen,
                                    opened->securityName)) {
    usm_remove_user(stale);
    usm_free_user(stale);
  }
  if (usm_create_user_from_session(opened) != SNMPERR_SUCCESS) return STAT_ERROR;
  return STAT_SUCCESS;
}

}  // namespace fc
