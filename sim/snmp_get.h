#pragma once

#include <string>
#include <vector>

#include "snmp/library_lock.h"

namespace sim {

// Sub-identifiers of a numeric identifier, with or without the leading dot.
// Throws std::invalid_argument for anything else or a bad length.
std::vector<oid> ParseOid(const std::string& text);

// Sends `request` to `peer` (a numeric UDP address, as SnmpdAgent::Address
// gives) on a fresh SNMPv2c session with `community`, without retries: the
// response, or null when none came within `timeoutUs` (or no session could
// be opened).
fc::PduHandle SnmpExchange(const std::string& peer, const std::string& community,
                           fc::PduHandle request, long timeoutUs)
    REQUIRES(!fc::snmpLibraryMutex);

// One SNMPv2c get of `name` (numeric) from `peer`, without retries: the
// response, or null when none came within `timeoutUs`. Throws like
// ParseOid.
fc::PduHandle SnmpGet(const std::string& peer, const std::string& community,
                      const std::string& name, long timeoutUs) REQUIRES(!fc::snmpLibraryMutex);

}  // namespace sim
