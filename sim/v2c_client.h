#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sim {

// A minimal SNMPv2c client for the simulated cabinet's own needs (its
// readiness probe and its sets), written without the SNMP library: a host
// program that links the simulated cabinet next to a loaded plug-in must not
// touch the library's process-wide state from outside the plug-in's lock.
// It speaks over a connected UDP socket with read and write, so a host that
// counts the datagrams its devices send does not count these.

// The answer's error status, or nothing when none came within `timeoutUs`
// (or the port refused). `value`: an OCTET STRING to set; none: a get.
std::optional<long> V2cExchange(uint16_t loopbackPort, const std::string& community,
                                const std::string& oid, const std::optional<std::string>& value,
                                long timeoutUs);

// Sub-identifiers of a numeric identifier (".1.3.6..." or "1.3.6..."), 2 to
// 128 of them. Pure; throws std::invalid_argument for anything else.
std::vector<uint32_t> NumericOid(const std::string& text);

// The message bytes of a get (no `value`) or set. Pure; throws
// std::invalid_argument for an identifier that is not numeric.
std::string V2cMessage(const std::string& community, const std::string& oid,
                       const std::optional<std::string>& value, uint32_t requestId);

// The error status of `bytes` when they are the SNMPv2c response to
// `requestId` for `community`. Pure.
std::optional<long> V2cResponseStatus(const std::string& bytes, const std::string& community,
                                      uint32_t requestId);

}  // namespace sim
