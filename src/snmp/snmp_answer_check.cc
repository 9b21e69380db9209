#include "snmp/snmp_answer_check.h"

#include <netinet/in.h>

#include <cstring>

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

}  // namespace

bool SameEndpoint(const sockaddr* a, const sockaddr* b) {
  if (a == nullptr || b == nullptr || a->sa_family != b->sa_family) return false;
  if (a->sa_family == AF_INET) {
    const auto* x = reinterpret_cast<const sockaddr_in*>(a);
    const auto* y = reinterpret_cast<const sockaddr_in*>(b);
    return x->sin_port == y->sin_port && x->sin_addr.s_addr == y->sin_addr.s_addr;
  }
  if (a->sa_family == AF_INET6) {
    const auto* x = reinterpret_cast<const sockaddr_in6*>(a);
    const auto* y = reinterpret_cast<const sockaddr_in6*>(b);
    return x->sin6_port == y->sin6_port &&
           std::memcmp(&x->sin6_addr, &y->sin6_addr, sizeof(x->sin6_addr)) == 0;
  }
  return false;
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
