/*
 * Replaces connect, sendto and sendmsg for the whole executable and counts their use per port.
 * Each replacement works out the peer's port and hands it to Notify(), which walks a process-wide
 * list of live watches and raises the counter of those with that port. Watches enter and leave the
 * list in their constructor and destructor. Locks nest in one order: the list's mutex first, then
 * the watch's own.
 */
#include "support/port_watch.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <vector>

#include "support/interposed_call.h"

namespace fc_test {
namespace {

// A function-local static is built on first use, so a connect made during static initialisation
// already finds it.
std::mutex& WatchesMutex() {
  static std::mutex mutex;
  return mutex;
}

std::vector<PortWatch*>& Watches() {
  static std::vector<PortWatch*> watches;  // guarded by WatchesMutex()
  return watches;
}

uint16_t SocketPort(const sockaddr* address) {
  if (address == nullptr) return 0;
  if (address->sa_family == AF_INET) {
    return ntohs(reinterpret_cast<const sockaddr_in*>(address)->sin_port);
  }
  if (address->sa_family == AF_INET6) {
    return ntohs(reinterpret_cast<const sockaddr_in6*>(address)->sin6_port);
  }
  return 0;
}

uint16_t PeerPort(int fd, const sockaddr* to) {
  if (to != nullptr) return SocketPort(to);
  sockaddr_storage peer{};
  socklen_t length = sizeof(peer);
  // getpeername sets errno when it fails, as on an unconnected socket; the sender must not see
  // that after a send that worked.
  const int saved = errno;
  const bool known = getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0;
  errno = saved;
  return known ? SocketPort(reinterpret_cast<const sockaddr*>(&peer)) : 0;
}

template <typename Count>
void Notify(uint16_t port, Count count) {
  if (port == 0) return;
  // Held while counting, so a watch cannot be destroyed under the count: its destructor needs this
  // mutex too.
  std::lock_guard<std::mutex> lock(WatchesMutex());
  for (PortWatch* watch : Watches()) {
    if (watch->port() == port) count(*watch);
  }
}

}  // namespace

uint16_t PortOf(const std::string& address) {
  const std::size_t colon = address.rfind(':');
  if (colon == std::string::npos) return 0;
  const long port = std::strtol(address.c_str() + colon + 1, nullptr, 10);
  return port > 0 && port < 65536 ? static_cast<uint16_t>(port) : 0;
}

PortWatch::PortWatch(uint16_t port) : port_(port) {
  std::lock_guard<std::mutex> lock(WatchesMutex());
  Watches().push_back(this);
}

PortWatch::~PortWatch() {
  std::lock_guard<std::mutex> lock(WatchesMutex());
  auto& watches = Watches();
  watches.erase(std::remove(watches.begin(), watches.end(), this), watches.end());
}

bool PortWatch::WaitUntil(const std::size_t& counter, std::size_t count,
                          std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  // The counter comes by reference and is read again under the lock at each wake-up; a count
  // already reached returns at once.
  return changed_.wait_for(lock, timeout, [&] { return counter >= count; });
}

bool PortWatch::WaitForConnects(std::size_t count, std::chrono::milliseconds timeout) const {
  return WaitUntil(connects_, count, timeout);
}

bool PortWatch::WaitForSends(std::size_t count, std::chrono::milliseconds timeout) const {
  return WaitUntil(sends_, count, timeout);
}

std::size_t PortWatch::Connects() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return connects_;
}

void PortWatch::CountConnect() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++connects_;
  }
  changed_.notify_all();
}

void PortWatch::CountSend() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++sends_;
  }
  changed_.notify_all();
}

}  // namespace fc_test

extern "C" {

int connect(int fd, const sockaddr* address, socklen_t length) {
  using Connect = int (*)(int, const sockaddr*, socklen_t);
  static const Connect next = fc_test::NextCall<Connect>("connect", "__interceptor_connect");
  // Counted before the real call, so a waiter can wake while this thread still blocks in it.
  fc_test::Notify(fc_test::SocketPort(address), [](fc_test::PortWatch& watch) { watch.CountConnect(); });
  return next(fd, address, length);
}

ssize_t sendto(int fd, const void* bytes, size_t length, int flags, const sockaddr* to,
               socklen_t toLength) {
  using SendTo = ssize_t (*)(int, const void*, size_t, int, const sockaddr*, socklen_t);
  static const SendTo next = fc_test::NextCall<SendTo>("sendto", "__interceptor_sendto");
  const ssize_t sent = next(fd, bytes, length, flags, to, toLength);
  if (sent >= 0) {
    fc_test::Notify(fc_test::PeerPort(fd, to), [](fc_test::PortWatch& watch) { watch.CountSend(); });
  }
  return sent;
}

ssize_t sendmsg(int fd, const msghdr* message, int flags) {
  using SendMsg = ssize_t (*)(int, const msghdr*, int);
  static const SendMsg next = fc_test::NextCall<SendMsg>("sendmsg", "__interceptor_sendmsg");
  const ssize_t sent = next(fd, message, flags);
  if (sent >= 0) {
    // Null when the message names no peer, as on a connected socket; PeerPort() then asks the
    // socket.
    const auto* to = static_cast<const sockaddr*>(message->msg_name);
    fc_test::Notify(fc_test::PeerPort(fd, to), [](fc_test::PortWatch& watch) { watch.CountSend(); });
  }
  return sent;
}

}  // extern "C"
