#pragma once

#include <string>
#include <vector>

#include "device/snmp_library.h"

namespace sim {

// Sub-identifiers of a numeric identifier, with or without the leading dot.
// Throws std::invalid_argument for anything else or a bad length.
std::vector<oid> ParseOid(const std::string& text);

// One SNMPv2c get of `name` (numeric) from `peer`, without retries: the
// response, or null when none came within `timeoutUs`. Throws like
// ParseOid.
fc::PduHandle SnmpGet(const std::string& peer, const std::string& community,
                      const std::string& name, long timeoutUs);

}  // namespace sim
