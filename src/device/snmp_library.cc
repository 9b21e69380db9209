#include "device/snmp_library.h"

namespace fc {

std::mutex& SnmpGlobalMutex() {
  static std::mutex mutex;
  return mutex;
}

void SessionCloser::operator()(void* handle) const {
  std::lock_guard<std::mutex> lock(SnmpGlobalMutex());
  snmp_sess_close(handle);
}

void InitSessionDefaults(netsnmp_session* session) {
  static std::once_flag once;
  std::call_once(once, [] {
    netsnmp_session scratch;
    std::lock_guard<std::mutex> lock(SnmpGlobalMutex());
    snmp_sess_init(&scratch);  // runs the library's own one-time set-up
  });
  std::lock_guard<std::mutex> lock(SnmpGlobalMutex());
  snmp_sess_init(session);
}

SessionHandle OpenSession(netsnmp_session* settings, const char* program) {
  std::lock_guard<std::mutex> lock(SnmpGlobalMutex());
  SessionHandle handle(snmp_sess_open(settings));
  // The error text may live in a static buffer of the library.
  if (!handle) snmp_sess_perror(program, settings);
  return handle;
}

PduHandle NewPdu(int command) {
  // Creation draws the request and message ids from unlocked counters.
  std::lock_guard<std::mutex> lock(SnmpGlobalMutex());
  return PduHandle(snmp_pdu_create(command));
}

}  // namespace fc
