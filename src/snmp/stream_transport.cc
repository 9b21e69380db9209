#include "snmp/stream_transport.h"

#include <dlfcn.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

namespace fc {
namespace {

// Between the caller and the thread that connects; shared by both, so that
// whichever goes last frees it.
struct Attempt {
  Attempt() : doneFd(eventfd(0, EFD_CLOEXEC)) {}
  ~Attempt() {
    if (doneFd >= 0) close(doneFd);
  }
  std::mutex mutex;
  bool done = false;       // guarded by mutex
  bool abandoned = false;  // guarded by mutex
  netsnmp_transport* transport = nullptr;  // guarded by mutex
  int error = 0;                           // guarded by mutex
  int doneFd;
};

void Connect(const std::shared_ptr<Attempt>& attempt, const std::string& peer, int localPort,
             const std::string& domain) {
  errno = 0;
  netsnmp_transport* made =
      netsnmp_tdomain_transport_full("snmp", peer.c_str(), localPort, domain.c_str(), nullptr);
  const int error = errno;
  std::lock_guard<std::mutex> lock(attempt->mutex);
  if (attempt->abandoned) {
    CloseTransport(made);
    return;
  }
  attempt->transport = made;
  attempt->error = error;
  attempt->done = true;
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = write(attempt->doneFd, &one, sizeof(one));
}

// A thread left behind still runs this library's code: never unload it.
void KeepLoaded() {
  static std::once_flag once;
  std::call_once(once, [] {
    Dl_info self{};
    if (dladdr(reinterpret_cast<void*>(&KeepLoaded), &self) != 0 && self.dli_fname != nullptr) {
      dlopen(self.dli_fname, RTLD_NOW | RTLD_NODELETE | RTLD_NOLOAD);
    }
  });
}

}  // namespace

bool StreamPeer(const std::string& peer, bool streamDefault) {
  const std::size_t colon = peer.find(':');
  if (colon == std::string::npos || colon == 0) return streamDefault;
  std::string prefix = peer.substr(0, colon);
  if (!std::all_of(prefix.begin(), prefix.end(),
                   [](unsigned char c) { return std::isalnum(c) != 0; })) {
    return streamDefault;  // "[::1]:161" and the like
  }
  std::transform(prefix.begin(), prefix.end(), prefix.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const char* stream : {"tcp", "tcp6", "tcpv6", "tcpipv6", "unix"}) {
    if (prefix == stream) return true;
  }
  // Any other word before the colon is a domain of datagrams or a host name.
  return streamDefault && !(prefix == "udp" || prefix == "udp6" || prefix == "udpv6" ||
                            prefix == "udpipv6" || prefix == "ipv6");
}

StreamTransport MakeStreamTransport(const std::string& peer, int localPort,
                                    const char* defaultDomain, int stopFd, long waitMs) {
  auto attempt = std::make_shared<Attempt>();
  StreamTransport result;
  if (attempt->doneFd < 0) {
    result.error = errno;
    return result;
  }
  std::thread connecting(Connect, attempt, peer, localPort, std::string(defaultDomain));
  pollfd fds[] = {{attempt->doneFd, POLLIN, 0}, {stopFd, POLLIN, 0}};
  const int timeout = static_cast<int>(std::clamp<long>(waitMs, 0, INT_MAX));
  int ready = 0;
  do {
    ready = poll(fds, 2, timeout);
  } while (ready < 0 && errno == EINTR);
  {
    std::lock_guard<std::mutex> lock(attempt->mutex);
    if (attempt->done) {
      result.transport = attempt->transport;
      result.error = attempt->error;
    } else {
      attempt->abandoned = true;
      result.stopped = fds[1].revents != 0;
      result.timedOut = !result.stopped;
    }
  }
  if (result.stopped || result.timedOut) {
    KeepLoaded();
    connecting.detach();
  } else {
    connecting.join();
  }
  return result;
}

void CloseTransport(netsnmp_transport* transport) {
  if (transport == nullptr) return;
  std::lock_guard<std::mutex> lock(SnmpGlobalMutex());
  transport->f_close(transport);
  netsnmp_transport_free(transport);
}

}  // namespace fc
