#include "snmp/snmp_library.h"
#include "snmp/library_lock.h"

#include <arpa/inet.h>
#include <netdb.h>

#include <cerrno>
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>

#include "snmp/fork_safety.h"
#include "snmp/snmp_answer_check.h"
#include "snmp/snmp_id_space.h"
#include "snmp/stream_transport.h"
#include "snmp/snmp_v3_user.h"

namespace fc {
namespace {

using RecvCall = int (*)(netsnmp_transport*, void*, int, void**, int*);
using SendCall = int (*)(netsnmp_transport*, const void*, int, void**, int*);

struct TransportCalls {
  RecvCall recv;
  SendCall send;
};

// The transport's own receive and send of each open session. Guarded by
// SnmpGlobalMutex(): the library calls the wrappers only from inside a call
// made under it, and sessions open and close under it.
std::unordered_map<const netsnmp_transport*, TransportCalls>& OwnCalls()
    REQUIRES(snmpLibraryMutex) {
  static std::unordered_map<const netsnmp_transport*, TransportCalls> calls;
  return calls;
}

constexpr int kSpins = 100;

void Relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

void Lock() ACQUIRE(snmpLibraryMutex) {
  for (int i = 0; i < kSpins; ++i) {
    if (snmpLibraryMutex.TryLock()) return;
    Relax();
  }
  snmpLibraryMutex.Lock();
}

// Releases SnmpGlobalMutex(), which the library's caller holds, for the
// extent of one system call, and takes it back before the library goes on.
// The calling thread's session user goes back into the library's tables
// with the lock: another session may have put its own there meanwhile.
class Released {
 public:
  // The library holds the lock around its call of the transport, out of
  // the analysis's sight.
  Released() NO_THREAD_SAFETY_ANALYSIS {
    if (UsmSessionUser* user = InstalledUser()) user->Save();
    snmpLibraryMutex.Unlock();
  }
  ~Released() NO_THREAD_SAFETY_ANALYSIS {
    Lock();
    if (UsmSessionUser* user = InstalledUser()) user->Install();
  }
  Released(const Released&) = delete;
  Released& operator=(const Released&) = delete;
};

int RecvReleased(netsnmp_transport* transport, void* buffer, int size, void** opaque,
                 int* opaqueLength) NO_THREAD_SAFETY_ANALYSIS {
  const auto own = OwnCalls().find(transport);
  if (own == OwnCalls().end()) return -1;
  const RecvCall recv = own->second.recv;
  const Released released;
  return recv(transport, buffer, size, opaque, opaqueLength);
}

int SendReleased(netsnmp_transport* transport, const void* buffer, int size, void** opaque,
                 int* opaqueLength) NO_THREAD_SAFETY_ANALYSIS {
  const auto own = OwnCalls().find(transport);
  if (own == OwnCalls().end()) return -1;
  const SendCall send = own->second.send;
  const Released released;
  return send(transport, buffer, size, opaque, opaqueLength);
}

void ReleaseAroundIo(void* handle) REQUIRES(snmpLibraryMutex) {
  netsnmp_transport* transport = snmp_sess_transport(handle);
  if (transport == nullptr || transport->f_recv == nullptr || transport->f_send == nullptr) return;
  OwnCalls()[transport] = {transport->f_recv, transport->f_send};
  transport->f_recv = RecvReleased;
  transport->f_send = SendReleased;
}

void RestoreIo(void* handle) REQUIRES(snmpLibraryMutex) {
  netsnmp_transport* transport = snmp_sess_transport(handle);
  if (transport == nullptr) return;
  const auto own = OwnCalls().find(transport);
  if (own == OwnCalls().end()) return;
  transport->f_recv = own->second.recv;
  transport->f_send = own->second.send;
  OwnCalls().erase(own);
}

}  // namespace

Mutex snmpLibraryMutex;

Mutex& SnmpGlobalMutex() { return snmpLibraryMutex; }

LibraryLock::LibraryLock() {
  Lock();
  CaptureLibraryLog(true);
  GuardHostLogHandlers();
}
LibraryLock::~LibraryLock() {
  CaptureLibraryLog(false);
  snmpLibraryMutex.Unlock();
}

SessionCloser::SessionCloser() = default;
SessionCloser::SessionCloser(SessionCloser&&) noexcept = default;
SessionCloser& SessionCloser::operator=(SessionCloser&&) noexcept = default;
SessionCloser::~SessionCloser() {
  if (!user) return;
  const LibraryLock lock;
  user.reset();
}

void SessionCloser::operator()(void* handle) const {
  const LibraryLock lock;
  RestoreIo(handle);
  snmp_sess_close(handle);
  user.reset();
}

SessionLock::SessionLock(void* session)
    : user_(static_cast<UsmSessionUser*>(snmp_sess_session(session)->myvoid)) {
  SetInstalledUser(user_);
  if (user_ != nullptr) user_->Install();
}

SessionLock::~SessionLock() {
  if (user_ != nullptr) user_->Save();
  SetInstalledUser(nullptr);
}

void InitSessionDefaults(netsnmp_session* session) {
  // What this set-up makes (the library's own one-time set-up, the SNMPv3
  // model, its salts, the nameless user of discovery, the configuration
  // handlers it registers; about 11 KB) is never torn down: the library is
  // one per process, and another user of it in the host (the host itself,
  // another plug-in) shares every part, so tearing it down (snmp_shutdown,
  // shutdown_snmpv3) would pull it from under that user. The plug-in stays
  // loaded once loaded (fork_safety.h), so the set-up runs once.
  RegisterForkHandlers();
  static std::once_flag once;
  std::call_once(once, [] {
    ReportLines setUp;
    {
      netsnmp_session scratch;
      const LibraryLock lock;
      // From here on what the library logs under the lock (an answer that
      // fails authentication, a stream peer that sends no message) waits
      // for the cycle's own thread, like the plug-in's own lines; so do the
      // set-up's own lines.
      InstallLibraryLog();
      snmp_sess_init(&scratch);  // runs the library's own one-time set-up
      // SNMPv3 needs the user-based security model, which only init_snmp()
      // sets up; that would also read the machine's SNMP configuration files
      // into every session and load MIBs. Unless the host has done it, set up
      // SNMPv3 alone (the model, its privacy salts and the nameless user of
      // engine discovery); no file is read.
      if (find_sec_mod(SNMP_SEC_MODEL_USM) == nullptr) {
        if (netsnmp_ds_get_string(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_APPTYPE) == nullptr) {
          netsnmp_ds_set_string(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_APPTYPE, "feedercabinet");
        }
        init_snmpv3(netsnmp_ds_get_string(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_APPTYPE));
        setUp.TakeLibraryLog();
        snmp_call_callbacks(SNMP_CALLBACK_LIBRARY, SNMP_CALLBACK_POST_PREMIB_READ_CONFIG, nullptr);
        // That notes that there are no TLS certificates; the plug-in writes
        // only its own lines.
        ReportLines().TakeLibraryLog();
      }
      setUp.TakeLibraryLog();
    }
    WriteLines(setUp);
  });
  const LibraryLock lock;
  snmp_sess_init(session);
}

namespace {

// The line snmp_sess_perror(program, settings) writes, formatted now, while
// the error it reads is in place, and written later (WriteLines).
void SessionError(const char* program, netsnmp_session* settings, ReportLines& lines)
    REQUIRES(snmpLibraryMutex) {
  // What the library logged in the failed open comes first, as it did.
  lines.TakeLibraryLog();
  char* text = nullptr;
  snmp_error(settings, nullptr, nullptr, &text);
  lines.LibraryError(std::string(program) + ": " + (text != nullptr ? text : "") + "\n");
  std::free(text);
}

// The UDP address of `peer`, its name looked up here, outside the library
// lock, so that a slow resolver holds up only its own device. Nothing for a
// name that does not resolve or a port out of range.
std::optional<UdpPeer> ResolveDatagram(const PeerAddress& peer) {
  if (!peer.error.empty()) return std::nullopt;
  const std::string port = peer.port.empty() ? "161" : peer.port;
  if (port.size() > 5 || !std::all_of(port.begin(), port.end(), ::isdigit) ||
      std::strtol(port.c_str(), nullptr, 10) > 65535) {
    return std::nullopt;
  }
  addrinfo hints{};
  hints.ai_family = peer.kind == PeerKind::kDatagram6 ? AF_INET6 : AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  hints.ai_flags = AI_NUMERICSERV;
  if (!peer.host.empty() && NumericHost(peer.host, peer.kind)) hints.ai_flags |= AI_NUMERICHOST;
  addrinfo* found = nullptr;
  if (getaddrinfo(peer.host.empty() ? nullptr : peer.host.c_str(), port.c_str(), &hints, &found) !=
          0 ||
      found == nullptr) {
    return std::nullopt;
  }
  UdpPeer udp;
  std::memcpy(&udp.address, found->ai_addr,
              std::min<std::size_t>(found->ai_addrlen, sizeof(udp.address)));
  udp.length = found->ai_addrlen;
  freeaddrinfo(found);
  return udp;
}

// The datagram peer with its name resolved (ResolveDatagram), for the
// library to read as a numeric address; empty when the name does not
// resolve.
std::string NumericDatagramPeer(const PeerAddress& peer, const std::string& given) {
  if (!peer.error.empty()) return {};
  // Addresses that are no plain name are the library's to read.
  if (peer.host.empty() || NumericHost(peer.host, peer.kind) ||
      peer.host.find_first_of(":[]") != std::string::npos) {
    return given;
  }
  const std::optional<UdpPeer> udp = ResolveDatagram(peer);
  if (!udp) return {};
  const bool inet6 = udp->address.ss_family == AF_INET6;
  const sockaddr_storage& address = udp->address;
  const void* bytes =
      inet6 ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in6&>(address).sin6_addr)
            : static_cast<const void*>(&reinterpret_cast<const sockaddr_in&>(address).sin_addr);
  char text[INET6_ADDRSTRLEN] = {};
  if (inet_ntop(inet6 ? AF_INET6 : AF_INET, bytes, text, sizeof(text)) == nullptr) return {};
  std::string numeric = inet6 ? "udp6:[" + std::string(text) + "]" : "udp:" + std::string(text);
  if (!peer.port.empty()) numeric += ":" + peer.port;
  return numeric;
}

}  // namespace

int TransportError(int error) {
  switch (error) {
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
      return SNMPERR_NO_SOCKET;
    default:
      return SNMPERR_BAD_ADDRESS;
  }
}

void ReportOpenFailure(netsnmp_session* settings, const char* program, int snmpErrno, int error,
                       ReportLines& lines) {
  settings->s_snmp_errno = snmpErrno;
  settings->s_errno = error;
  const LibraryLock lock;
  snmp_set_detail(settings->peername);
  SessionError(program, settings, lines);
}

std::optional<UdpPeer> DatagramAddress(netsnmp_session* settings, const PeerAddress& peer,
                                       const char* program, ReportLines& lines) {
  std::optional<UdpPeer> udp = ResolveDatagram(peer);
  if (!udp) ReportOpenFailure(settings, program, SNMPERR_BAD_ADDRESS, 0, lines);
  return udp;
}

SessionHandle OpenSession(netsnmp_session* settings, const char* program, int stopFd,
                          ReportLines& lines) {
  // What snmp_sess_open does, with the answer checks as the parse hooks.
  settings->s_snmp_errno = 0;
  settings->s_errno = 0;
  const bool streamDefault = (settings->flags & SNMP_FLAGS_STREAM_SOCKET) != 0;
  const std::string name = settings->peername != nullptr ? settings->peername : "";
  const PeerAddress peer = ParsePeer(name, streamDefault);
  netsnmp_transport* transport = nullptr;
  switch (peer.kind) {
    case PeerKind::kRefused:
      lines.Own("feedercabinet: SNMP transport " + peer.transport + " not supported for " + name +
                "\n");
      return nullptr;
    case PeerKind::kStream:
    case PeerKind::kStream6:
    case PeerKind::kLocalStream: {
      // Bounded like the session's requests, and cut short by the stop.
      const long waitMs = settings->timeout / 1000 * (settings->retries + 1L);
      const StreamTransport made = ConnectStream(peer, stopFd, waitMs);
      if (made.stopped) return nullptr;
      if (made.transport == nullptr) {
        ReportOpenFailure(settings, program,
                   made.timedOut ? SNMPERR_TIMEOUT
                   : made.unknownHost ? SNMPERR_BAD_ADDRESS
                                      : TransportError(made.error),
                   made.error, lines);
        return nullptr;
      }
      transport = made.transport;
      break;
    }
    case PeerKind::kDatagram:
    case PeerKind::kDatagram6: {
      const std::string numeric = NumericDatagramPeer(peer, name);
      if (numeric.empty()) {
        ReportOpenFailure(settings, program, SNMPERR_BAD_ADDRESS, 0, lines);
        return nullptr;
      }
      const LibraryLock lock;
      transport = netsnmp_tdomain_transport_full("snmp", numeric.c_str(), settings->local_port,
                                                 "udp", nullptr);
      const int error = errno;
      if (transport == nullptr) {
        settings->s_snmp_errno = TransportError(error);
        settings->s_errno = error;
        snmp_set_detail(settings->peername);
        SessionError(program, settings, lines);
        return nullptr;
      }
      break;
    }
  }
  const LibraryLock lock;
  SessionHandle handle(snmp_sess_add_ex(settings, transport, AnswerFromPeer, nullptr,
                                        AnswerWithCommunity, nullptr, nullptr, nullptr,
                                        nullptr));
  // The error text may live in a static buffer of the library.
  if (!handle) {
    SessionError(program, settings, lines);
    return handle;
  }
  ReleaseAroundIo(handle.get());
  return handle;
}

PduHandle NewPdu(int command) {
  // The library's counters are sequential: the ids come from the process's
  // id space instead (a request the engine carries reserves its own when
  // it is encoded).
  const long requestId = IdSpace::Process().Draw();
  const long messageId = IdSpace::Process().Draw();
  PduHandle pdu;
  {
    // Creation still touches those unlocked counters.
    const LibraryLock lock;
    pdu.reset(snmp_pdu_create(command));
  }
  if (pdu) {
    pdu->reqid = requestId;
    pdu->msgid = messageId;
  }
  return pdu;
}

}  // namespace fc
