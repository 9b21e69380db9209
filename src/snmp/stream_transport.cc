/*
 * Connects a stream socket with a bounded, stoppable wait and wraps it as a net-snmp transport.
 * ConnectStream turns the peer into a socket address, ConnectTo starts a non-blocking connect,
 * AwaitConnect polls for its end, and WrapConnected builds the transport once the socket is
 * connected. The deadline is fixed before the name lookup, so a slow lookup shortens the wait for
 * the handshake. Until WrapConnected succeeds the socket belongs to a local OwnedFd; afterwards
 * the transport holds it, to be released by a session or by CloseTransport.
 */
#include "snmp/stream_transport.h"
#include "base/owned_fd.h"
#include "snmp/library_lock.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <net-snmp/library/snmpSocketBaseDomain.h>
#include <net-snmp/library/snmpTCPBaseDomain.h>
#include <net-snmp/library/snmpTCPDomain.h>
#include <net-snmp/library/snmpTCPIPv6Domain.h>
#include <net-snmp/library/snmpUnixDomain.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

namespace fc {
namespace {

constexpr int kDomainLength = 9;  // 1.3.6.1.2.1.100.1.x
constexpr const char* kDefaultPort = "161";

// Lets a unique_ptr free the whole list that getaddrinfo returned, not just its first entry.
struct AddrInfoFree {
  void operator()(addrinfo* info) const { freeaddrinfo(info); }
};

// The transport's own address text, for the library's diagnostics.
char* FormatStreamAddress(netsnmp_transport* transport, const void*, int) {
  const char* kind = transport->domain == netsnmp_UnixDomain ? "Local" : "TCP";
  // The library frees the returned text, so it must come from malloc, not point at the literal.
  return strdup(kind);
}

// The library's transport around the connected `fd`, as its own
// constructors make them: the stream's receive and send, the socket close.
netsnmp_transport* WrapConnected(OwnedFd& fd, PeerKind kind, const sockaddr* address,
                                 socklen_t length) {
  // Zeroed memory leaves the callbacks and addresses that are not set below null. Both blocks come
  // from calloc because netsnmp_transport_free releases them with free().
  auto* made = static_cast<netsnmp_transport*>(calloc(1, sizeof(netsnmp_transport)));
  auto* pair = static_cast<netsnmp_indexed_addr_pair*>(calloc(1, sizeof(netsnmp_indexed_addr_pair)));
  if (made == nullptr || pair == nullptr) {
    free(made);
    free(pair);
    return nullptr;
  }
  // The address is copied, so the caller's sockaddr may go away afterwards. The smaller of the two
  // sizes keeps the copy inside remote_addr.
  std::memcpy(&pair->remote_addr, address,
              std::min<std::size_t>(length, sizeof(pair->remote_addr)));
  made->domain = kind == PeerKind::kLocalStream ? netsnmp_UnixDomain
                 : kind == PeerKind::kStream6   ? netsnmp_TCPIPv6Domain
                                                : netsnmp_snmpTCPDomain;
  made->domain_length = kDomainLength;
  made->data = pair;
  made->data_length = sizeof(*pair);
  made->flags = NETSNMP_TRANSPORT_FLAG_STREAM;
  made->msgMaxSize = SNMP_MAX_PACKET_LEN;
  made->f_recv = netsnmp_tcpbase_recv;
  made->f_send = netsnmp_tcpbase_send;
  made->f_close = netsnmp_socketbase_close;
  made->f_fmtaddr = FormatStreamAddress;
  // Ownership moves last, after both allocations have succeeded; on the null return above the
  // descriptor still belongs to the caller's `fd`.
  made->sock = fd.Release();
  return made;
}

// Waits for the connect of `fd` to end, `stopFd` or `deadline`.
StreamTransport AwaitConnect(int fd, int stopFd, std::chrono::steady_clock::time_point deadline) {
  StreamTransport result;
  pollfd fds[] = {{fd, POLLOUT, 0}, {stopFd, POLLIN, 0}};
  for (;;) {
    // Computed afresh on each turn, so signals that interrupt poll do not lengthen the wait. A
    // deadline already passed gives 0, a single look without waiting; a negative value would make
    // poll wait forever.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    const int wait = static_cast<int>(std::clamp<long long>(left.count(), 0, INT_MAX));
    const int ready = poll(fds, 2, wait);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) {
      result.error = errno;
      return result;
    }
    // Tested before the connect's own result: when both descriptors are ready at once, the stop
    // wins.
    if (fds[1].revents != 0) {
      result.stopped = true;
      return result;
    }
    if (ready == 0) {
      result.timedOut = true;
      return result;
    }
    // Writable means that the connect has ended, not that it succeeded. SO_ERROR tells which: 0
    // for a connected socket, or for example ECONNREFUSED.
    int error = 0;
    socklen_t size = sizeof(error);
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) error = errno;
    result.error = error;
    return result;
  }
}

StreamTransport ConnectTo(PeerKind kind, const sockaddr* address, socklen_t length, int stopFd,
                          std::chrono::steady_clock::time_point deadline) {
  StreamTransport result;
  OwnedFd fd(socket(address->sa_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) {
    result.error = errno;
    return result;
  }
  // A connect that succeeds at once, as a Unix socket's can, skips the wait and goes straight to
  // the wrapping.
  if (connect(fd.get(), address, length) != 0) {
    if (errno != EINPROGRESS) {
      // A Unix socket whose backlog is full answers EAGAIN at once; like a
      // TCP handshake that goes unanswered, it is a time-out.
      if (errno != EAGAIN) {
        result.error = errno;
        return result;
      }
      // poll ignores a negative descriptor, so this waits for the stop or the deadline alone and
      // does not retry the connect. Whatever ends it other than the stop is reported as a
      // time-out.
      const StreamTransport waited = AwaitConnect(-1, stopFd, deadline);
      result.stopped = waited.stopped;
      result.timedOut = !waited.stopped;
      return result;
    }
    result = AwaitConnect(fd.get(), stopFd, deadline);
    if (result.stopped || result.timedOut || result.error != 0) return result;
  }
  // The library's stream calls expect a blocking socket.
  const int flags = fcntl(fd.get(), F_GETFL);
  if (flags >= 0) fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  result.transport = WrapConnected(fd, kind, address, length);
  if (result.transport == nullptr) result.error = ENOMEM;
  return result;
}

}  // namespace

StreamTransport ConnectStream(const PeerAddress& peer, int stopFd, long waitMs) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(0L, waitMs));
  if (peer.kind == PeerKind::kLocalStream) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path must leave room for its NUL, which the zeroed struct supplies: with a 108-byte
    // sun_path, 107 characters fit and 108 do not. An empty path gets the same errno.
    if (peer.host.empty() || peer.host.size() >= sizeof(address.sun_path)) {
      StreamTransport result;
      result.error = ENAMETOOLONG;
      return result;
    }
    std::memcpy(address.sun_path, peer.host.data(), peer.host.size());
    return ConnectTo(peer.kind, reinterpret_cast<const sockaddr*>(&address), sizeof(address),
                     stopFd, deadline);
  }
  if (!peer.error.empty()) {
    StreamTransport result;
    result.unknownHost = true;
    return result;
  }
  addrinfo hints{};
  hints.ai_family = peer.kind == PeerKind::kStream6 ? AF_INET6 : AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string host = peer.host.empty() ? "localhost" : peer.host;
  const std::string port = peer.port.empty() ? kDefaultPort : peer.port;
  // The lookup blocks and heeds neither `stopFd` nor the deadline. If it takes 1000 ms of a 3000
  // ms wait, 2000 ms remain for the connect.
  if (getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0 || found == nullptr) {
    StreamTransport result;
    result.unknownHost = true;
    return result;
  }
  const std::unique_ptr<addrinfo, AddrInfoFree> owned(found);
  // The first address found is the one tried. The list stays alive through the call because
  // `owned` frees it on return.
  return ConnectTo(peer.kind, found->ai_addr, found->ai_addrlen, stopFd, deadline);
}

// Closing comes before freeing, since netsnmp_transport_free releases the memory but does not
// close the socket. Null returns before the library lock is taken.
void CloseTransport(netsnmp_transport* transport) {
  if (transport == nullptr) return;
  const LibraryLock lock;
  transport->f_close(transport);
  netsnmp_transport_free(transport);
}

}  // namespace fc
