#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

namespace fc_test {

// The port of a peer name ending ":PORT"; 0 when there is none.
uint16_t PortOf(const std::string& address);

// Counts what this process's threads do to one port: connects begun
// (counted as each starts, so "inside its connect" is an event) and sends
// that went out (counted as each returns), whoever calls them, the SNMP
// library included. The executable that uses it interposes connect, sendto
// and sendmsg; each forwards to the real call. Thread-safe.
class PortWatch {
 public:
  explicit PortWatch(uint16_t port);
  ~PortWatch();
  PortWatch(const PortWatch&) = delete;
  PortWatch& operator=(const PortWatch&) = delete;

  bool WaitForConnects(std::size_t count, std::chrono::milliseconds timeout) const;
  bool WaitForSends(std::size_t count, std::chrono::milliseconds timeout) const;
  std::size_t Connects() const;

  // For the interposed calls.
  uint16_t port() const { return port_; }
  void CountConnect();
  void CountSend();

 private:
  bool WaitUntil(const std::size_t& counter, std::size_t count,
                 std::chrono::milliseconds timeout) const;

  const uint16_t port_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::size_t connects_ = 0;  // guarded by mutex_
  std::size_t sends_ = 0;     // guarded by mutex_
};

}  // namespace fc_test
