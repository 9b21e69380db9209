#pragma once

#include <memory>
#include <mutex>

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

namespace fc {

// Fills `session` with the library's defaults. The library's one-time set-up
// runs exactly once in the process, before any session is made.
void InitSessionDefaults(netsnmp_session* session);

// The library keeps process-wide state behind session open and close; every
// open and close of this plug-in holds this lock.
std::mutex& SnmpGlobalMutex();

// An opened single-session handle; closing takes SnmpGlobalMutex().
struct SessionCloser {
  void operator()(void* handle) const;
};
using SessionHandle = std::unique_ptr<void, SessionCloser>;

struct PduFreer {
  void operator()(netsnmp_pdu* pdu) const { snmp_free_pdu(pdu); }
};
using PduHandle = std::unique_ptr<netsnmp_pdu, PduFreer>;

}  // namespace fc
