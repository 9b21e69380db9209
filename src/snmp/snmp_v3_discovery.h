#pragma once

#include "snmp/snmp_request.h"

namespace fc {

// The engine probe: an empty unauthenticated get, which an SNMPv3 agent
// answers with a report that names its engine.
PduHandle EngineProbePdu() REQUIRES(!snmpLibraryMutex);

struct UsmClock;

// Makes the opened SNMPv3 session `session` ready for requests: learns the
// agent's engine id with the usual probe (EngineProbePdu), sent through
// Exchange so that `stopFd` cuts it short, then installs the session's user
// with its keys localised for that engine. The user and the agent's clock
// are the session's own (snmp_v3_user.h) and go when it closes. `kept`: the
// clock of the device's previous session, which this one begins with when
// its agent's engine is the same.
//
// Returns STAT_SUCCESS; STAT_TIMEOUT when the agent did not answer;
// STAT_ERROR when its answer named no engine or the user could not be
// installed; kExchangeStopped when stopped.
int DiscoverEngine(SessionHandle& session, ResponseInbox& inbox, int stopFd,
                   const UsmClock& kept) REQUIRES(!snmpLibraryMutex);

// The agent's clock as `session` has learnt it so far, for the device's next
// session to begin with.
UsmClock SessionClock(const SessionHandle& session) REQUIRES(!snmpLibraryMutex);

}  // namespace fc
