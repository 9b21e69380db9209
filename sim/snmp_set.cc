#include "sim/snmp_set.h"

#include <mutex>
#include <stdexcept>
#include <vector>

#include "device/snmp_library.h"
#include "sim/snmp_get.h"

namespace sim {

void SnmpSetText(const std::string& peer, const std::string& community, const std::string& name,
                 const std::string& bytes, long timeoutUs) {
  const std::vector<oid> parsed = ParseOid(name);
  netsnmp_session session;
  fc::InitSessionDefaults(&session);
  std::string peerName = peer;
  std::string communityText = community;
  session.version = SNMP_VERSION_2c;
  session.peername = peerName.data();
  session.community = reinterpret_cast<u_char*>(communityText.data());
  session.community_len = communityText.size();
  session.timeout = timeoutUs;
  session.retries = 0;
  void* raw = nullptr;
  {
    std::lock_guard<std::mutex> lock(fc::SnmpGlobalMutex());
    raw = snmp_sess_open(&session);
  }
  if (raw == nullptr) throw std::runtime_error("cannot open an SNMP session to " + peer);
  fc::SessionHandle handle(raw);
  fc::PduHandle request = fc::NewPdu(SNMP_MSG_SET);
  if (!request || snmp_pdu_add_variable(request.get(), parsed.data(), parsed.size(), ASN_OCTET_STR,
                                        bytes.data(), bytes.size()) == nullptr) {
    throw std::runtime_error("cannot build an SNMP set of " + name);
  }
  netsnmp_pdu* rawResponse = nullptr;
  // The library owns the request from here, on every path.
  const int status = snmp_sess_synch_response(handle.get(), request.release(), &rawResponse);
  const fc::PduHandle response(rawResponse);
  if (status != STAT_SUCCESS || !response) {
    throw std::runtime_error("no answer from " + peer + " to the set of " + name);
  }
  if (response->errstat != SNMP_ERR_NOERROR) {
    throw std::runtime_error(peer + " refused the set of " + name + ": " +
                             snmp_errstring(static_cast<int>(response->errstat)));
  }
}

}  // namespace sim
