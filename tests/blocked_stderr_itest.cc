// A device whose line cannot be written (standard error is a pipe that
// nobody reads) stalls itself alone: a neighbour's cycles go on.
#include <fcntl.h>
#include <spawn.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "sim/snmpd_agent.h"
#include "support/child_exit.h"
#include "support/snmp_cabinet_values.h"
#include "support/snmp_device.h"
#include "support/tcp_peer.h"

namespace fc_test {
namespace {

constexpr int kRounds = 5;

// A pipe whose write end is full: the next write blocks. Its read end stays
// open, unread, with its owner.
struct FullPipe {
  int read = -1;
  int write = -1;
};
FullPipe MakeFullPipe() {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return {};
  const int flags = fcntl(ends[1], F_GETFL);
  fcntl(ends[1], F_SETFL, flags | O_NONBLOCK);
  const char block[4096] = {};
  while (write(ends[1], block, sizeof(block)) > 0) {
  }
  fcntl(ends[1], F_SETFL, flags);
  return {ends[0], ends[1]};
}

// True once thread `tid` of this process sits in a write(2).
bool InWrite(pid_t tid) {
  std::ifstream syscall("/proc/self/task/" + std::to_string(tid) + "/syscall");
  long number = -1;
  return (syscall >> number) && number == SYS_write;
}

// Ends the child at once: a sanitizer's _exit flushes standard error first,
// which would wait for the blocked writer.
[[noreturn]] void ExitNow(int status) {
  syscall(SYS_exit_group, status);
  std::abort();
}

constexpr const char kStuckVariable[] = "FC_BLOCKED_STDERR_STUCK";
constexpr const char kHealthyVariable[] = "FC_BLOCKED_STDERR_HEALTHY";

// The child's part, run by the test in a process of its own whose standard
// error is a full pipe: device A's cycle blocks on a line, then device B,
// polled meanwhile, must commit kRounds records. The exit status says how far
// it came. Skipped when run on its own.
TEST(BlockedStandardError, ChildPart) {
  const char* stuck = std::getenv(kStuckVariable);
  const char* healthy = std::getenv(kHealthyVariable);
  if (stuck == nullptr || healthy == nullptr) GTEST_SKIP() << "the child of the test below";
  // A child that stalls is ended by the clock rather than by the parent.
  alarm(30);
  SnmpDevice blocked = MakeSnmpDevice(stuck);
  SnmpDevice polled = MakeSnmpDevice(healthy);
  std::atomic<pid_t> writer{0};
  std::thread writing([&] {
    writer = static_cast<pid_t>(syscall(SYS_gettid));
    blocked.device->RefreshStatus();
  });
  writing.detach();
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (writer == 0 || !InWrite(writer)) {
    if (std::chrono::steady_clock::now() > limit) ExitNow(11);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  for (int i = 0; i < kRounds; ++i) polled.device->RefreshStatus();
  ExitNow(polled.observer->Count("SendSP") == static_cast<std::size_t>(kRounds) ? 0 : 12);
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
    const FullPipe full = MakeFullPipe();
    ASSERT_GE(full.write, 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, full.write, STDERR_FILENO);
    const std::string filter = "--gtest_filter=BlockedStandardError.ChildPart";
    const std::string stuckEnv = std::string(kStuckVariable) + "=" + stuck;
    const std::string healthyEnv = std::string(kHealthyVariable) + "=" + agent.Address();
    std::vector<std::string> env = {stuckEnv, healthyEnv};
    for (char** inherited = environ; *inherited != nullptr; ++inherited) env.push_back(*inherited);
    std::vector<char*> envp;
    for (std::string& entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string self = "/proc/self/exe";
    char* argv[] = {self.data(), const_cast<char*>(filter.c_str()), nullptr};
    pid_t child = -1;
    const int spawned = posix_spawn(&child, self.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(full.write);
    ASSERT_EQ(spawned, 0);
    const std::optional<int> status = WaitForChild(child, std::chrono::seconds(90));
    if (!status) {
      kill(child, SIGKILL);
      WaitForChild(child, std::chrono::seconds(10));
    }
    close(full.read);
    ASSERT_TRUE(status.has_value());
    ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status)
                                    << " (SIGALRM: the polled device stalled)";
    EXPECT_EQ(WEXITSTATUS(*status), 0);
  }
}

}  // namespace
}  // namespace fc_test
