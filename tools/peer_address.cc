#include "peer_address.h"

#include <netdb.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <map>

namespace fchost {
namespace {

struct Transport {
  bool stream;
  bool ipv6;
};

// The net-snmp transport names of UDP and TCP over IPv4 and IPv6.
const std::map<std::string, Transport>& Transports() {
  static const std::map<std::string, Transport> transports = {
      {"udp", {false, false}},    {"tcp", {true, false}},      {"udp6", {false, true}},
      {"udpv6", {false, true}},   {"udpipv6", {false, true}},  {"tcp6", {true, true}},
      {"tcpv6", {true, true}},    {"tcpipv6", {true, true}},
  };
  return transports;
}

// Transports the library knows that are not plain UDP or TCP.
bool OtherTransport(const std::string& name) {
  static const char* const kOthers[] = {"dtlsudp", "dtls", "tlstcp", "tls", "unix", "ssh",
                                        "alias", "ipx", "aal5pvc", "pvc", "callback", "std"};
  for (const char* other : kOthers) {
    if (name == other) return true;
  }
  return false;
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

PeerParse ParsePeer(const std::string& text) {
  PeerAddress peer;
  std::string rest = text;
  if (const auto colon = rest.find(':'); colon != std::string::npos && rest[0] != '[') {
    const std::string prefix = Lower(rest.substr(0, colon));
    const auto known = Transports().find(prefix);
    if (known != Transports().end()) {
      peer.stream = known->second.stream;
      peer.ipv6 = known->second.ipv6;
      rest = rest.substr(colon + 1);
    } else if (OtherTransport(prefix)) {
      return {std::nullopt, "transport '" + prefix + "' is not one fchost or the plug-in uses "
                            "(udp, tcp, udp6, tcp6)"};
    }
  }
  std::string port;
  if (!rest.empty() && rest[0] == '[') {
    const auto close = rest.find(']');
    if (close == std::string::npos) return {std::nullopt, "'[' without ']' in the address"};
    peer.host = rest.substr(1, close - 1);
    peer.ipv6 = true;
    if (close + 1 < rest.size()) {
      if (rest[close + 1] != ':') return {std::nullopt, "text after ']' that is no ':PORT'"};
      port = rest.substr(close + 2);
      if (port.empty()) return {std::nullopt, "no port after ':'"};
    }
  } else if (peer.ipv6 || std::count(rest.begin(), rest.end(), ':') > 1) {
    // A bare IPv6 address: the last part is a port only with brackets.
    peer.host = rest;
    peer.ipv6 = true;
  } else if (const auto colon = rest.find(':'); colon != std::string::npos) {
    peer.host = rest.substr(0, colon);
    port = rest.substr(colon + 1);
    if (port.empty()) return {std::nullopt, "no port after ':'"};
  } else {
    peer.host = rest;
  }
  if (peer.host.empty()) return {std::nullopt, "no host in the address"};
  if (!port.empty()) {
    if (port.find_first_not_of("0123456789") != std::string::npos) {
      return {std::nullopt, "port '" + port + "' is not a number"};
    }
    if (port.size() > 5 || std::stol(port) < 1 || std::stol(port) > 65535) {
      return {std::nullopt, "port '" + port + "' is out of range (1 to 65535)"};
    }
    peer.port = static_cast<uint16_t>(std::stol(port));
  }
  return {peer, ""};
}

Resolved Resolve(const PeerAddress& peer) {
  addrinfo hints{};
  hints.ai_family = peer.ipv6 ? AF_INET6 : AF_INET;
  hints.ai_socktype = peer.stream ? SOCK_STREAM : SOCK_DGRAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(peer.port);
  Resolved resolved;
  const int status = ::getaddrinfo(peer.host.c_str(), service.c_str(), &hints, &found);
  if (status != 0 || found == nullptr) {
    resolved.error = status == EAI_SYSTEM ? std::strerror(errno) : ::gai_strerror(status);
    return resolved;
  }
  std::memcpy(&resolved.address, found->ai_addr, found->ai_addrlen);
  resolved.length = found->ai_addrlen;
  ::freeaddrinfo(found);
  return resolved;
}

}  // namespace fchost
