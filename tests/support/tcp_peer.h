#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fc_test {

// A TCP "agent" on a free 127.0.0.1 port. It accepts every connection, waits
// for the first bytes of a request and then misbehaves as told, never with a
// valid answer. Serves on a thread of its own until destruction.
class TcpPeer {
 public:
  enum class Mode {
    kClose,      // closes the connection
    kReset,      // aborts it: the client reads a reset
    kGarbage,    // sends bytes that cannot start a message, stays open
    kOversized,  // announces a message of about 2 GiB, stays open
    kUnreachable,  // never completes a handshake, like a peer whose network
                   // drops it: connecting blocks in the kernel
  };

  explicit TcpPeer(Mode mode);
  ~TcpPeer();
  TcpPeer(const TcpPeer&) = delete;
  TcpPeer& operator=(const TcpPeer&) = delete;

  // "tcp:127.0.0.1:PORT".
  std::string Address() const;
  // Connections that sent a request so far.
  bool WaitForRequests(std::size_t count, std::chrono::milliseconds timeout) const;

 private:
  void Serve();
  void Answer(int connection);

  Mode mode_;
  int listener_ = -1;
  int stopFd_ = -1;
  unsigned port_ = 0;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::size_t requests_ = 0;  // guarded by mutex_
  std::vector<int> fillers_;  // kUnreachable: the connections that fill its queue
  std::thread thread_;
};

}  // namespace fc_test
