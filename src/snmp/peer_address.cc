/*
 * Splits a peer name into transport, host and port by its text alone, with no name lookup.
 * ParsePeer settles the kind first, from a known prefix or the caller's default, because the kind
 * decides how colons in the rest are read. SplitHostPort then cuts the rest and hands a port to
 * TakePort. Malformed input is reported as text in the peer's error field.
 */
#include "snmp/peer_address.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace fc {
namespace {

// Empty text gives false, so it does not pass as a number. The unsigned char keeps high bytes from
// reaching the predicate as negative values.
bool AllOf(const std::string& text, int (*pred)(int)) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [pred](unsigned char c) { return pred(c) != 0; });
}

struct Prefix {
  const char* name;
  PeerKind kind;
};

// The library's own names for its transports.
constexpr Prefix kPrefixes[] = {
    {"udp", PeerKind::kDatagram},       {"udp6", PeerKind::kDatagram6},
    {"udpv6", PeerKind::kDatagram6},    {"udpipv6", PeerKind::kDatagram6},
    {"ipv6", PeerKind::kDatagram6},     {"tcp", PeerKind::kStream},
    {"tcp6", PeerKind::kStream6},       {"tcpv6", PeerKind::kStream6},
    {"tcpipv6", PeerKind::kStream6},    {"unix", PeerKind::kLocalStream},
    {"dtlsudp", PeerKind::kRefused},    {"dtls", PeerKind::kRefused},
    {"tlstcp", PeerKind::kRefused},     {"tls", PeerKind::kRefused},
    {"ssh", PeerKind::kRefused},        {"std", PeerKind::kRefused},
    {"callback", PeerKind::kRefused},   {"alias", PeerKind::kRefused},
    {"ipx", PeerKind::kRefused},        {"aal5pvc", PeerKind::kRefused},
    {"pvc", PeerKind::kRefused},
};

bool Inet6(PeerKind kind) { return kind == PeerKind::kDatagram6 || kind == PeerKind::kStream6; }

void TakePort(const std::string& port, PeerAddress& peer) {
  if (port.empty()) {
    peer.error = "no port after ':'";
  } else if (!AllOf(port, isdigit)) {
    // The length test comes first, so strtol sees five digits at most: 00161 passes and is kept as
    // written, 000161 is refused.
    peer.error = "port '" + port + "' is not a number";
  } else if (port.size() > 5 || std::strtol(port.c_str(), nullptr, 10) > 65535) {
    peer.error = "port '" + port + "' is out of range (1 to 65535)";
  } else {
    peer.port = port;
  }
}

// "host:port", "host", "port" (IPv4); "[address]:port", "name:port",
// "address" (IPv6).
void SplitHostPort(const std::string& rest, PeerAddress& peer) {
  // An explicit IPv4 prefix leaves brackets unread: "udp:[::1]:161" fails this test and, having
  // several colons, ends whole in host.
  if (!rest.empty() && rest[0] == '[' && (Inet6(peer.kind) || peer.transport.empty())) {
    const std::size_t close = rest.find(']');
    if (close == std::string::npos) {
      peer.error = "'[' without ']' in the address";
      peer.host = rest;
      return;
    }
    // Brackets hold an IPv6 address, whatever the default transport.
    if (peer.kind == PeerKind::kDatagram) peer.kind = PeerKind::kDatagram6;
    if (peer.kind == PeerKind::kStream) peer.kind = PeerKind::kStream6;
    peer.host = rest.substr(1, close - 1);
    if (rest.size() > close + 1) {
      if (rest[close + 1] != ':') {
        peer.error = "text after ']' that is no ':PORT'";
        return;
      }
      TakePort(rest.substr(close + 2), peer);
    }
    return;
  }
  const std::size_t colon = rest.rfind(':');
  // A numeric IPv6 address has at least two colons, so with udp6 "name:161" is split while "::1"
  // stays whole.
  const bool oneColon = colon != std::string::npos && rest.find(':') == colon;
  if (oneColon && !Inet6(peer.kind)) {
    peer.host = rest.substr(0, colon);
    TakePort(rest.substr(colon + 1), peer);
  } else if (oneColon && AllOf(rest.substr(colon + 1), isdigit)) {
    peer.host = rest.substr(0, colon);
    TakePort(rest.substr(colon + 1), peer);
  } else if (!Inet6(peer.kind) && AllOf(rest, isdigit)) {
    // Digits alone are a port, with host left empty.
    TakePort(rest, peer);
  } else {
    peer.host = rest;
  }
}

}  // namespace

PeerAddress ParsePeer(const std::string& name, bool streamDefault) {
  PeerAddress peer;
  peer.kind = streamDefault ? PeerKind::kStream : PeerKind::kDatagram;
  std::string rest = name;
  const std::size_t colon = name.find(':');
  if (colon != std::string::npos && colon > 0) {
    std::string word = name.substr(0, colon);
    if (AllOf(word, isalnum)) {
      std::transform(word.begin(), word.end(), word.begin(),
                     [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      for (const Prefix& prefix : kPrefixes) {
        if (word != prefix.name) continue;
        peer.kind = prefix.kind;
        peer.transport = word;
        rest = name.substr(colon + 1);
        break;
      }
    }
  }
  if (peer.kind == PeerKind::kLocalStream || peer.kind == PeerKind::kRefused) {
    // Not split, so a colon inside a socket path stays part of it.
    peer.host = rest;
  } else {
    SplitHostPort(rest, peer);
  }
  return peer;
}

bool StreamPeer(const std::string& name, bool streamDefault) {
  const PeerKind kind = ParsePeer(name, streamDefault).kind;
  return kind == PeerKind::kStream || kind == PeerKind::kStream6 || kind == PeerKind::kLocalStream;
}

bool NumericHost(const std::string& host, PeerKind kind) {
  // Sized for the larger IPv6 form, so either family fits.
  unsigned char scratch[sizeof(in6_addr)];
  return inet_pton(Inet6(kind) ? AF_INET6 : AF_INET, host.c_str(), scratch) == 1;
}

}  // namespace fc
