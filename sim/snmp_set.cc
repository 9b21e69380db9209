/*
 * Sets one OCTET STRING variable through SnmpExchange and turns a missing or refusing response
 * into an exception.
 */
#include "sim/snmp_set.h"

#include <stdexcept>
#include <utility>
#include <vector>

#include "snmp/library_lock.h"
#include "sim/snmp_get.h"

namespace sim {

void SnmpSetText(const std::string& peer, const std::string& community, const std::string& name,
                 const std::string& bytes, long timeoutUs) {
  const std::vector<oid> parsed = ParseOid(name);
  fc::PduHandle request = fc::NewPdu(SNMP_MSG_SET);
  // The size goes along with the pointer, so the bytes may contain NULs.
  if (!request || snmp_pdu_add_variable(request.get(), parsed.data(), parsed.size(), ASN_OCTET_STR,
                                        bytes.data(), bytes.size()) == nullptr) {
    throw std::runtime_error("cannot build an SNMP set of " + name);
  }
  const fc::PduHandle response = SnmpExchange(peer, community, std::move(request), timeoutUs);
  if (!response) {
    throw std::runtime_error("no answer from " + peer + " to the set of " + name);
  }
  // A response alone does not mean success: an agent reports a refusal in the errstat of an
  // otherwise ordinary response.
  if (response->errstat != SNMP_ERR_NOERROR) {
    throw std::runtime_error(peer + " refused the set of " + name + ": " +
                             snmp_errstring(static_cast<int>(response->errstat)));
  }
}

}  // namespace sim
