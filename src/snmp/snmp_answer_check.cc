/*
 * Decides whether an answer belongs to a request by comparing its source address and its community
 * with the expected ones. Socket addresses are first reduced to one common form, so both families
 * go through the same comparison. Communities are compared as counted bytes, so a zero byte inside
 * one does not end it.
 */
#include "snmp/snmp_answer_check.h"

#include <netinet/in.h>

#include <cstring>
#include <optional>

namespace fc {
namespace {

// An address and port, an IPv4 address in its IPv4-mapped IPv6 form: a
// dual-stack socket reports an IPv4 source in that form.
struct Endpoint {
  unsigned char address[16];
  in_port_t port;
};

std::optional<Endpoint> EndpointOf(const sockaddr* address) {
  if (address == nullptr) return std::nullopt;
  // The zeroed bytes matter: IPv4 bytes 10, 1, 2, 3 become ten zeros, FF FF, 0A 01 02 03.
  Endpoint endpoint{};
  if (address->sa_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
    endpoint.address[10] = 0xFF;
    endpoint.address[11] = 0xFF;
    std::memcpy(endpoint.address + 12, &v4->sin_addr, 4);
    endpoint.port = v4->sin_port;
    return endpoint;
  }
  if (address->sa_family == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
    std::memcpy(endpoint.address, &v6->sin6_addr, 16);
    endpoint.port = v6->sin6_port;
    return endpoint;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> ExpectedCommunity(const netsnmp_session& settings) {
  if (settings.version != SNMP_VERSION_1 && settings.version != SNMP_VERSION_2c) {
    return std::nullopt;
  }
  // Empty rather than nothing, which is kept for versions other than SNMPv1/v2c.
  if (settings.community == nullptr) return std::string();
  return std::string(reinterpret_cast<const char*>(settings.community), settings.community_len);
}

bool SameEndpoint(const sockaddr* a, const sockaddr* b) {
  const std::optional<Endpoint> x = EndpointOf(a);
  const std::optional<Endpoint> y = EndpointOf(b);
  // Two unreadable addresses do not match each other; ports compare unconverted, both in network
  // order.
  return x && y && x->port == y->port && std::memcmp(x->address, y->address, 16) == 0;
}

int AnswerWithCommunity(netsnmp_session* session, netsnmp_pdu* pdu, int parseResult) {
  if (parseResult != SNMPERR_SUCCESS) return 1;  // the library drops it anyway
  if (session == nullptr || pdu == nullptr) return 0;
  if (pdu->version != SNMP_VERSION_1 && pdu->version != SNMP_VERSION_2c) return 1;
  // Equal lengths first, so memcmp stays within both buffers; empty communities match without
  // touching their pointers.
  return pdu->community_len == session->community_len &&
                 (pdu->community_len == 0 ||
                  std::memcmp(pdu->community, session->community, pdu->community_len) == 0)
             ? 1
             : 0;
}

}  // namespace fc
