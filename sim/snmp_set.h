#pragma once

#include <string>

#include "snmp/library_lock.h"

namespace sim {

// One SNMPv2c set of `name` (numeric) on `peer` to the OCTET STRING `bytes`,
// without retries. Throws std::runtime_error when no response came within
// `timeoutUs` or the agent refused the set, std::invalid_argument for a name
// that is not numeric.
void SnmpSetText(const std::string& peer, const std::string& community, const std::string& name,
                 const std::string& bytes, long timeoutUs) REQUIRES(!fc::snmpLibraryMutex);

}  // namespace sim
