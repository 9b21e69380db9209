#pragma once

#include <string>

namespace fc {

// How a peer name (net-snmp syntax: "[transport:]address[:port]") is
// reached. Only transports that the client sets up fully are offered: the
// (D)TLS and SSH transports need the library's certificate and key stores,
// and others run commands or need an agent's configuration.
enum class PeerKind {
  kDatagram,     // UDP over IPv4: "udp:", or no prefix
  kDatagram6,    // UDP over IPv6
  kStream,       // TCP over IPv4: "tcp:", or no prefix with a stream default
  kStream6,      // TCP over IPv6
  kLocalStream,  // "unix:" path
  kRefused,      // a transport of the library that the client does not offer
};

struct PeerAddress {
  PeerKind kind = PeerKind::kDatagram;
  std::string transport;  // the prefix in lower case; empty when none
  std::string host;       // a name or numeric address; the path of kLocalStream
  std::string port;       // digits; empty for the library's default
  // Empty, or why the address cannot be reached (as the library, which
  // calls it an unknown host): "'[' without ']' in the address", "text after
  // ']' that is no ':PORT'", "no port after ':'", "port 'X' is not a
  // number", "port 'X' is out of range (1 to 65535)".
  std::string error;
};

// Pure; never throws. A word before the first colon that is no transport
// (a host name) counts as part of the address. The one reader of peer
// addresses, for the plug-in and fchost alike.
PeerAddress ParsePeer(const std::string& peer, bool streamDefault);

// True when `peer` names a connection-oriented transport. Pure.
bool StreamPeer(const std::string& peer, bool streamDefault);

// True when `host` is a numeric address of the family of `kind`, so that
// reaching it needs no name lookup. Pure.
bool NumericHost(const std::string& host, PeerKind kind);

}  // namespace fc
