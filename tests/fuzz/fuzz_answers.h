#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "snmp/library_lock.h"

// The fuzz input as the answers of one or more walks, and what the SNMP
// library makes of each.
namespace fc_fuzz {

// Each answer is a 2-byte big-endian length and that many bytes (what is
// left, at the end of the input): the content of a Response PDU after its
// request id, that is error status, error index and variable bindings, as
// raw BER that may break every rule.
std::vector<std::string> SplitAnswers(const uint8_t* data, std::size_t size);

// An SNMPv2c message with `community` and a Response PDU carrying
// `requestId`, then `body` as it is.
std::string ShapeResponse(const std::string& body, long requestId, const std::string& community);

// The PDU the library's own parser makes of `message` when it arrives on an
// SNMPv2c session; null when the library would drop it.
fc::PduHandle ParseAsTheLibrary(const std::string& message) REQUIRES(!fc::snmpLibraryMutex);

// The answer once the input has none left: error status genErr, no
// variables, which ends any walk at once.
std::string ExhaustedBody();

}  // namespace fc_fuzz
