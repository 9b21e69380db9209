// A host's own net-snmp log handler, set up before the first device, after
// it, or never, while many devices cycle at once: some walk a real agent,
// others fail with the library's lines (an address it cannot read, a stream
// peer that sends no message, an answer the library cannot parse on the
// exchange engine's thread). The handler keeps plain state, as the
// library's own do: it is called one call at a time, from a host thread
// with the library lock free, and each line the library logs reaches the
// host once.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <json/value.h>
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include "sim/snmpd_agent.h"
#include "snmp/library_lock.h"
#include "support/hostile_agent.h"
#include "support/output_capture.h"
#include "support/snmp_cabinet_values.h"
#include "support/snmp_device.h"
#include "support/tcp_peer.h"

namespace fc_test {
namespace {

using namespace std::chrono_literals;

constexpr int kCycles = 3;
constexpr char kBrokenStream[] = "Received broken packet. Closing session.\n";
constexpr char kBadType[] = "bad type returned (49)\n";

// The threads of the host: the test's own and its cycling threads. The
// exchange engine's are none of them.
thread_local bool hostThread = false;

// What the host's handler saw. `lines` is plain: two calls at once race on
// it, as they would on the library's own handlers' state.
struct HostLog {
  std::vector<std::string> lines;
  std::atomic<int> inside{0};
  std::atomic<int> most{0};
  std::atomic<int> offHost{0};    // calls on a thread of no host's
  std::atomic<int> underLock{0};  // calls while this thread held the library lock
};
HostLog* hostLog = nullptr;

// Whether the library lock can be had within a while: a thread that holds
// it itself never gets it.
bool LibraryLockFree() {
  for (int i = 0; i < 50; ++i) {
    if (fc::SnmpGlobalMutex().TryLock()) {
      fc::SnmpGlobalMutex().Unlock();
      return true;
    }
    std::this_thread::sleep_for(1ms);
  }
  return false;
}

int HostHandler(netsnmp_log_handler*, int, const char* text) {
  HostLog& log = *hostLog;
  const int now = ++log.inside;
  int most = log.most.load();
  while (now > most && !log.most.compare_exchange_weak(most, now)) {
  }
  log.lines.push_back(text);
  if (!hostThread) ++log.offHost;
  if (!LibraryLockFree()) ++log.underLock;
  // Long enough for another call to come in meanwhile, were it let in.
  std::this_thread::sleep_for(200us);
  --log.inside;
  return 1;
}

std::size_t Count(const std::vector<std::string>& lines, const std::string& text) {
  return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), text));
}

std::size_t Count(const std::string& written, const std::string& text) {
  std::size_t count = 0;
  for (std::size_t at = written.find(text); at != std::string::npos;
       at = written.find(text, at + text.size())) {
    ++count;
  }
  return count;
}

enum class Logging { kBefore, kAfter, kNever };

// Devices of this process exist: the library's set-up has run.
bool devicesMade = false;

struct Fleet {
  struct Member {
    SnmpDevice made;
    std::string line;  // the library's line each of its cycles logs, or none
    int cycles = 0;
  };
  std::vector<Member> members;

  // Every device cycles `cycles` times on a thread of its own, all at once,
  // or for `seconds` when that is given.
  void Cycle(int cycles, const char* seconds = nullptr) {
    const auto until = std::chrono::steady_clock::now() +
                       std::chrono::seconds(seconds != nullptr ? std::atoi(seconds) : 0);
    std::vector<std::thread> threads;
    for (Member& member : members) {
      threads.emplace_back([&member, cycles, seconds, until] {
        hostThread = true;
        for (int i = 0;
             seconds != nullptr ? std::chrono::steady_clock::now() < until : i < cycles; ++i) {
          member.made.device->RefreshStatus();
          ++member.cycles;
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
  }

  // Each line and how often it was logged.
  std::map<std::string, std::size_t> Logged() const {
    std::map<std::string, std::size_t> logged;
    for (const Member& member : members) {
      if (!member.line.empty()) logged[member.line] += member.cycles;
    }
    return logged;
  }
};

class HostLogHandlers : public testing::TestWithParam<Logging> {};

TEST_P(HostLogHandlers, AreCalledOneAtATimeOnHostThreadsWithEachLineOnce) {
  const Logging setup = GetParam();
  if (setup == Logging::kBefore && devicesMade) {
    GTEST_SKIP() << "the library's log is set up once a process; run on its own";
  }
  hostThread = true;
  sim::SnmpdAgent agent(MappedValues(1).variables);
  TcpPeer garbage(TcpPeer::Mode::kGarbage);
  HostileAgent unparsable([](const ber::Request&, std::size_t) {
    Reply reply;
    reply.vars = {{Cell(1, 2), ber::Tlv(0x49, "x")}};
    return reply;
  });
  HostLog log;
  hostLog = &log;
  netsnmp_log_handler* handler = nullptr;
  const auto setUpLogging = [&handler] {
    handler = netsnmp_register_loghandler(NETSNMP_LOGHANDLER_CALLBACK, LOG_DEBUG);
    ASSERT_NE(handler, nullptr);
    handler->handler = HostHandler;
  };
  if (setup == Logging::kBefore) setUpLogging();

  Fleet fleet;
  // Time enough for a loaded machine's answers: the unparsable answer's
  // request waits it out each cycle.
  Json::Value app(Json::objectValue);
  app["snmp_timeout_ms"] = 1000;
  const auto add = [&fleet, &app](const std::string& address, const std::string& line) {
    fleet.members.push_back({MakeSnmpDevice(address, app), line});
  };
  for (int i = 0; i < 4; ++i) add(agent.Address(), "");
  for (const std::string unreadable : {"udp:127.0.0.1:99999", "udp:127.0.0.1:70000"}) {
    add(unreadable, "snmpbulkwalk: Unknown host (" + unreadable + ")\n");
  }
  for (int i = 0; i < 2; ++i) add(garbage.Address(), kBrokenStream);
  for (int i = 0; i < 2; ++i) add(unparsable.Address(), kBadType);
  devicesMade = true;
  if (setup == Logging::kAfter) {
    {
      CapturedOutput before(CapturedOutput::Streams::kStderrOnly);
      fleet.Cycle(1);
    }
    for (Fleet::Member& member : fleet.members) member.cycles = 0;
    setUpLogging();
  }

  CapturedOutput stderrOutput(CapturedOutput::Streams::kStderrOnly);
  // A stress run by hand cycles for FC_HOST_LOG_SECONDS instead.
  fleet.Cycle(kCycles, std::getenv("FC_HOST_LOG_SECONDS"));
  const std::string written = stderrOutput.Stop();
  if (handler != nullptr) {
    netsnmp_disable_this_loghandler(handler);
    netsnmp_remove_loghandler(handler);
  }
  hostLog = nullptr;

  EXPECT_LE(log.most.load(), 1) << "calls inside the host's handler at once";
  EXPECT_EQ(log.offHost.load(), 0) << "calls on the exchange engine's threads";
  EXPECT_EQ(log.underLock.load(), 0) << "calls under the library lock";
  const bool hostLogs = setup != Logging::kNever;
  for (const auto& [line, times] : fleet.Logged()) {
    SCOPED_TRACE(line);
    ASSERT_GT(times, 0u);
    EXPECT_EQ(Count(log.lines, line), hostLogs ? times : 0u);
    EXPECT_EQ(Count(written, line), hostLogs ? 0u : times);
  }
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(fleet.members[i].made.observer->Count("SendSP"),
              static_cast<std::size_t>(fleet.members[i].cycles) + (setup == Logging::kAfter));
  }
}

INSTANTIATE_TEST_SUITE_P(Table, HostLogHandlers,
                         testing::Values(Logging::kBefore, Logging::kAfter, Logging::kNever),
                         [](const testing::TestParamInfo<Logging>& info) {
                           switch (info.param) {
                             case Logging::kBefore:
                               return std::string("SetUpBeforeTheFirstDevice");
                             case Logging::kAfter:
                               return std::string("SetUpAfterIt");
                             case Logging::kNever:
                               break;
                           }
                           return std::string("NeverSetUp");
                         });

}  // namespace
}  // namespace fc_test
