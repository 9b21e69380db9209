// A device whose line cannot be written (standard error is a pipe that
// nobody reads) stalls itself alone: a neighbour's cycles go on.
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "sim/snmpd_agent.h"
#include "support/child_exit.h"
#include "support/snmp_cabinet_values.h"
#include "support/snmp_device.h"
#include "support/tcp_peer.h"

namespace fc_test {
namespace {

constexpr int kRounds = 5;

// Standard error becomes a full pipe that nobody reads: the next write
// blocks. Its read end stays open, unread.
bool BlockStandardError() {
  int ends[2];
  if (pipe(ends) != 0) return false;
  const int flags = fcntl(ends[1], F_GETFL);
  fcntl(ends[1], F_SETFL, flags | O_NONBLOCK);
  const char block[4096] = {};
  while (write(ends[1], block, sizeof(block)) > 0) {
  }
  if (errno != EAGAIN) return false;
  fcntl(ends[1], F_SETFL, flags);
  return dup2(ends[1], STDERR_FILENO) == STDERR_FILENO;
}

// True once thread `tid` of this process sits in a write(2).
bool InWrite(pid_t tid) {
  std::ifstream syscall("/proc/self/task/" + std::to_string(tid) + "/syscall");
  long number = -1;
  return (syscall >> number) && number == SYS_write;
}

// In a child process: device A's cycle blocks on a line, then device B,
// polled meanwhile, must commit kRounds records. The exit status says how far
// it came.
[[noreturn]] void Child(const std::string& stuck, const std::string& healthy) {
  // A child that stalls is ended by the clock rather than by the parent.
  alarm(30);
  SnmpDevice blocked = MakeSnmpDevice(stuck);
  SnmpDevice polled = MakeSnmpDevice(healthy);
  if (!BlockStandardError()) _exit(10);
  pid_t writer = 0;
  std::thread writing([&] {
    writer = static_cast<pid_t>(syscall(SYS_gettid));
    blocked.device->RefreshStatus();
  });
  writing.detach();
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (writer == 0 || !InWrite(writer)) {
    if (std::chrono::steady_clock::now() > limit) _exit(11);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  for (int i = 0; i < kRounds; ++i) polled.device->RefreshStatus();
  _exit(polled.observer->Count("SendSP") == static_cast<std::size_t>(kRounds) ? 0 : 12);
}

// The blocked line: the library's open-failure line of an address that
// does not resolve, and the library's own line of a stream peer that sends
// what is no message ("Received broken packet"), which the library logs
// inside its read.
TEST(BlockedStandardError, ANeighbourCommitsWhileAnotherDevicesLineCannotBeWritten) {
  sim::SnmpdAgent agent(MappedValues(1).variables);
  TcpPeer garbage(TcpPeer::Mode::kGarbage);
  for (const std::string& stuck : {std::string("udp:cabinet..invalid:161"), garbage.Address()}) {
    SCOPED_TRACE(stuck);
    std::fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) Child(stuck, agent.Address());
    const std::optional<int> status = WaitForChild(child, std::chrono::seconds(90));
    if (!status) {
      kill(child, SIGKILL);
      WaitForChild(child, std::chrono::seconds(10));
    }
    ASSERT_TRUE(status.has_value());
    ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status)
                                    << " (SIGALRM: the polled device stalled)";
    EXPECT_EQ(WEXITSTATUS(*status), 0);
  }
}

}  // namespace
}  // namespace fc_test
