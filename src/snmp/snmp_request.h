#pragma once

#include "snmp/snmp_library.h"

namespace fc {

// Exchange() result when the stop descriptor fired first.
constexpr int kExchangeStopped = -1;

// Where the library's callback leaves the outcome of a request. The library
// may call into it as long as the session is open (its close times out a
// pending request), so an inbox must outlive every session it is used on.
struct ResponseInbox {
  bool waiting = false;
  int status = STAT_ERROR;
  PduHandle response;
};

// Sends `request` on the opened single session `session` and waits for its
// answer, the session's timeout after its retries, or `stopFd` becoming
// readable, whichever comes first. Never blocks inside the library.
//
// Returns what the library's synchronous call would: STAT_SUCCESS with the
// response in `*response` (null when it could not be copied), STAT_ERROR or
// STAT_TIMEOUT with no response. Returns kExchangeStopped when stopped, the
// request still pending. The request is the library's from the call on.
int Exchange(void* session, PduHandle request, ResponseInbox& inbox, int stopFd,
             PduHandle* response) REQUIRES(!snmpLibraryMutex);

}  // namespace fc
