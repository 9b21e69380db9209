#include "snmp/snmp_answer_check.h"

#include <netinet/in.h>

#include <cstring>
#include <optional>

namespace fc {
namespace {

bool IsUdp(const netsnmp_transport& transport) {
  const auto same = [&](const oid* domain, std::size_t length) {
    return transport.domain != nullptr &&
           netsnmp_oid_equals(transport.domain, transport.domain_length, domain, length) == 0;
  };
  // transportDomainUdpIpv6 (RFC 3419); the library exports no length for it.
  static const oid kUdp6[] = {1, 3, 6, 1, 2, 1, 100, 1, 2};
  return same(netsnmpUDPDomain, netsnmpUDPDomain_len) ||
         same(kUdp6, sizeof(kUdp6) / sizeof(kUdp6[0]));
}

// The remote address in `data`: UDP over IPv4 keeps an address pair there,
// UDP over IPv6 the bare address; both begin with the remote address.
const sockaddr* RemoteOf(const void* data, int length) {
  if (data == nullptr || length < static_cast<int>(sizeof(sa_family_t))) return nullptr;
  const auto* address = static_cast<const sockaddr*>(data);
  if (address->sa_family == AF_INET && length >= static_cast<int>(sizeof(sockaddr_in))) {
    return address;
  }
  if (address->sa_family == AF_INET6 && length >= static_cast<int>(sizeof(sockaddr_in6))) {
    return address;
  }
  return nullptr;
}

// An address and port, an IPv4 address in its IPv4-mapped IPv6 form: a
// dual-stack socket reports an IPv4 source in that form.
struct Endpoint {
  unsigned char address[16];
  in_port_t port;
};

std::optional<Endpoint> EndpointOf(const sockaddr* address) {
  if (address == nullptr) return std::nullopt;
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
  if (settings.community == nullptr) return std::string();
  return std::string(reinterpret_cast<const char*>(settings.community), settings.community_len);
}

bool SameEndpoint(const sockaddr* a, const sockaddr* b) {
  const std::optional<Endpoint> x = EndpointOf(a);
  const std::optional<Endpoint> y = EndpointOf(b);
  return x && y && x->port == y->port && std::memcmp(x->address, y->address, 16) == 0;
}

int AnswerFromPeer(netsnmp_session*, netsnmp_transport* transport, void* opaque,
                   int opaqueLength) {
  if (transport == nullptr) return 0;
  if (!IsUdp(*transport)) return 1;
  // The datagram's source and the transport's peer; what cannot be checked
  // is not taken.
  const sockaddr* from = RemoteOf(opaque, opaqueLength);
  const sockaddr* peer = RemoteOf(transport->data, transport->data_length);
  return SameEndpoint(from, peer) ? 1 : 0;
}

int AnswerWithCommunity(netsnmp_session* session, netsnmp_pdu* pdu, int parseResult) {
  if (parseResult != SNMPERR_SUCCESS) return 1;  // the library drops it anyway
  if (session == nullptr || pdu == nullptr) return 0;
  if (pdu->version != SNMP_VERSION_1 && pdu->version != SNMP_VERSION_2c) return 1;
  return pdu->community_len == session->community_len &&
                 (pdu->community_len == 0 ||
                  std::memcmp(pdu->community, session->community, pdu->community_len) == 0)
             ? 1
             : 0;
}

}  // namespace fc
