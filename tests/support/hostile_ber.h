#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Just enough BER for an SNMPv2c responder that may break the rules: it
// encodes whatever it is told, so tests can send what no agent would.
namespace fc_test::ber {

using Oid = std::vector<unsigned long>;

std::string Tlv(uint8_t tag, const std::string& content);
std::string Integer(long value, uint8_t tag = 0x02);
std::string Unsigned(unsigned long value, uint8_t tag);
std::string ObjectId(const Oid& name);
std::string OidContent(const Oid& name);

// The parts of a request that a responder needs or a test checks.
struct Request {
  long version = -1;
  std::string community;
  uint8_t pduType = 0;
  long requestId = 0;
  long nonRepeaters = 0;    // error-status position
  long maxRepetitions = 0;  // error-index position
  std::vector<Oid> names;
  std::vector<uint8_t> valueTags;
};

// Nothing for bytes that are not an SNMP message.
std::optional<Request> ParseRequest(const std::string& datagram);

// One variable of a response: its name and its encoded value (Tlv(),
// Integer(), ...).
struct Var {
  Oid name;
  std::string value;
};

std::string Response(uint8_t pduType, long version, const std::string& community, long requestId,
                     long errorStatus, long errorIndex, const std::vector<Var>& vars);

}  // namespace fc_test::ber
