#include "sim/snmp_get.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <utility>

#include "snmp/library_lock.h"
#include "snmp/peer_address.h"
#include "snmp/snmp_request.h"

namespace sim {
namespace {

// A plain session of the library's to a loopback agent. Opened under the
// library lock, which devices in the same process rely on; so only a numeric
// UDP address is taken, which needs no name lookup. Its datagrams are sent,
// and read once they have come, with the lock held: none waits on the agent.
fc::SessionHandle OpenLoopbackSession(netsnmp_session* session) REQUIRES(!fc::snmpLibraryMutex) {
  const fc::PeerAddress peer = fc::ParsePeer(session->peername, false);
  if ((peer.kind != fc::PeerKind::kDatagram && peer.kind != fc::PeerKind::kDatagram6) ||
      !peer.error.empty() || !fc::NumericHost(peer.host, peer.kind)) {
    return nullptr;
  }
  const fc::LibraryLock lock;
  return fc::SessionHandle(snmp_sess_open(session));
}

}  // namespace

std::vector<oid> ParseOid(const std::string& text) {
  std::vector<oid> parts;
  std::size_t pos = (!text.empty() && text[0] == '.') ? 1 : 0;
  if (pos >= text.size()) throw std::invalid_argument("empty object identifier");
  // A trailing dot leaves pos equal to the size, so the loop runs once more, finds an empty part
  // and throws. Without one, pos ends one past the size and the loop stops.
  while (pos <= text.size()) {
    const std::size_t end = std::min(text.find('.', pos), text.size());
    const std::string part = text.substr(pos, end - pos);
    // Ten digits are enough for 4294967295, and the cap on length keeps std::stoull from
    // overflowing before its result is compared.
    if (part.empty() || part.size() > 10 ||
        part.find_first_not_of("0123456789") != std::string::npos ||
        std::stoull(part) > std::numeric_limits<uint32_t>::max()) {
      throw std::invalid_argument("not a numeric object identifier: " + text);
    }
    parts.push_back(static_cast<oid>(std::stoull(part)));
    pos = end + 1;
  }
  if (parts.size() < 2 || parts.size() > MAX_OID_LEN) {
    throw std::invalid_argument("object identifier of bad length: " + text);
  }
  return parts;
}

fc::PduHandle SnmpExchange(const std::string& peer, const std::string& community,
                           fc::PduHandle request, long timeoutUs) {
  netsnmp_session session;
  fc::InitSessionDefaults(&session);
  std::string peerName = peer;
  std::string communityText = community;
  session.version = SNMP_VERSION_2c;
  session.peername = peerName.data();
  session.community = reinterpret_cast<u_char*>(communityText.data());
  session.community_len = communityText.size();
  session.timeout = timeoutUs;
  session.retries = 0;
  if (!request) return nullptr;
  // The plug-in's exchange, which keeps to the library lock. No stop
  // descriptor.
  fc::ResponseInbox inbox;  // outlives the session, whose close may call into it
  const fc::SessionHandle handle = OpenLoopbackSession(&session);
  if (!handle) return nullptr;
  fc::PduHandle response;
  const int status = fc::Exchange(handle.get(), std::move(request), inbox, -1, &response);
  if (status != STAT_SUCCESS) return nullptr;
  return response;
}

fc::PduHandle SnmpGet(const std::string& peer, const std::string& community,
                      const std::string& name, long timeoutUs) {
  const std::vector<oid> parsed = ParseOid(name);
  fc::PduHandle request = fc::NewPdu(SNMP_MSG_GET);
  if (!request || snmp_add_null_var(request.get(), parsed.data(), parsed.size()) == nullptr) {
    return nullptr;
  }
  return SnmpExchange(peer, community, std::move(request), timeoutUs);
}

}  // namespace sim
