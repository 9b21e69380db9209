#pragma once

#include <cstddef>
#include <functional>
#include <optional>

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

namespace fc {

// One variable of a response as the walk reads it; valid for the call only.
struct ResponseVariable {
  const oid* name;
  std::size_t nameLength;
  u_char type;
  const u_char* value;  // an INTEGER, Counter32, Gauge32 or TimeTicks: a long
  std::size_t valueLength;
};

// An SNMPv1/v2c Response read in place from its bytes, without the library
// and without an allocation. It takes only what it reads exactly as the
// library's snmp_parse reads it, and declines the rest (Read gives
// nothing), which the library then reads: every length definite and in its
// shortest form, each part filling its parent exactly, the whole message
// the datagram; INTEGERs of 1 to 4 bytes; Counter32, Gauge32 and TimeTicks
// of 1 to 4 bytes without the top bit, or 5 whose first is 0; names of 2 to
// 128 sub-identifiers of at most 2^32 - 1, none with a leading 0x80; values
// of those types, OCTET STRINGs, and NULL and the three exceptions empty. So
// what it takes, the library would have taken with the same result, and
// what is malformed is refused as the library refuses it. Pure; the bytes
// must outlive it.
class InPlaceResponse {
 public:
  static std::optional<InPlaceResponse> Read(const unsigned char* bytes, std::size_t length);

  long version() const { return version_; }
  const unsigned char* community() const { return community_; }
  std::size_t communityLength() const { return communityLength_; }
  u_char command() const { return command_; }
  long requestId() const { return requestId_; }
  long errstat() const { return errstat_; }
  long errindex() const { return errindex_; }
  bool HasVariables() const { return bindings_ != bindingsEnd_; }
  // Calls `visit` for each variable, in order, until it returns false.
  void ForEach(const std::function<bool(const ResponseVariable&)>& visit) const;

 private:
  InPlaceResponse() = default;

  long version_ = 0;
  const unsigned char* community_ = nullptr;
  std::size_t communityLength_ = 0;
  u_char command_ = 0;
  long requestId_ = 0;
  long errstat_ = 0;
  long errindex_ = 0;
  const unsigned char* bindings_ = nullptr;
  const unsigned char* bindingsEnd_ = nullptr;
};

// A response as the walk reads it: the library's PDU, or one read in place.
class ResponseView {
 public:
  explicit ResponseView(const netsnmp_pdu& pdu) : pdu_(&pdu) {}
  explicit ResponseView(const InPlaceResponse& response) : inPlace_(&response) {}

  long errstat() const;
  bool HasVariables() const;
  void ForEach(const std::function<bool(const ResponseVariable&)>& visit) const;

 private:
  const netsnmp_pdu* pdu_ = nullptr;
  const InPlaceResponse* inPlace_ = nullptr;
};

}  // namespace fc
