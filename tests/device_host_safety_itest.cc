// What a host may do to a device without crashing or hanging it: two host
// threads at once, a settings step that calls back, TCP peers that close or
// misbehave, setters during cycles, destruction in the middle of a round.
#include <poll.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/device_support.h"
#include "support/port_watch.h"
#include "support/round_observer.h"
#include "support/scoped_workdir.h"
#include "support/snmp_cabinet_values.h"
#include "support/snmp_device.h"
#include "support/tcp_peer.h"

namespace fc_test {
namespace {

using namespace std::chrono_literals;

Json::Value App(int timeoutMs, int useThread = 0) {
  Json::Value app(Json::objectValue);
  app["snmp_timeout_ms"] = timeoutMs;
  app["use_thread"] = useThread;
  return app;
}

Json::Value Setting(const Json::Value& app) {
  Json::Value setting(Json::objectValue);
  setting["appSetting"] = app;
  setting["appSetting"]["b_mode"] = 0;
  setting["appSetting"]["snmp_retries"] = 0;
  return setting;
}

uint32_t DataIdOf(const std::vector<unsigned char>& record) {
  uint32_t id = 0;
  std::memcpy(&id, record.data(), sizeof(id));
  return id;
}

// A host thread is inside RefreshStatus, waiting on a silent agent, when
// another switches the device to its own thread: the thread's first cycle
// waits for the running one instead of walking beside it.
TEST(HostSafety, ThreadSwitchedOnDuringAPollWaitsForThatCycle) {
  UdpSink agent;
  SnmpDevice made = MakeSnmpDevice(agent.Address(), App(2500));
  {
    StderrCapture capture;
    std::thread poller([&] { made.device->RefreshStatus(); });
    ASSERT_TRUE(agent.Receive(2s));
    ASSERT_TRUE(made.device->InitSetting(Setting(App(2500, 1))));
    EXPECT_EQ(agent.CountFor(1s), 0u) << "a second cycle ran beside the first";
    poller.join();
    EXPECT_TRUE(agent.Receive(5s)) << "the thread's own cycle never came";
    // A poll now is no cycle: the thread owns them.
    EXPECT_EQ(made.device->RefreshStatus(), 0);
  }
  const Destruction gone = DestroyTimed(std::move(made.device));
  EXPECT_LT(gone.elapsed, 1s);
}

// The host's settings step polls the device once, loads a cache image from
// another thread and re-sends settings: nothing deadlocks, and each call
// does its work.
TEST(HostSafety, SettingsStepMayCallBackIntoTheDevice) {
  ScopedWorkDir workDir;
  const CabinetValues values = MappedValues(4);
  sim::SnmpdAgent agent(values.variables);
  auto host = std::make_shared<round_test::RoundObserver>();
  ProbeDevice device;
  Attach(device, 258, agent.Address(), host);
  std::atomic<int> depth{0};
  bool loaded = false;
  bool nested = false;
  host->onCall = [&](const HostCall& call) {
    if (call.name != "InitSetting" || depth.fetch_add(1) != 0) return;
    device.RefreshStatus();
    const std::vector<unsigned char> image(739, 0x33);
    loaded = std::async(std::launch::async, [&] {
               return device.LoadFromCache(image.data(), 739);
             }).get();
    nested = device.InitSetting(Setting(App(2000)));
  };
  auto done = std::async(std::launch::async, [&] { return device.InitSetting(Setting(App(2000))); });
  ASSERT_EQ(done.wait_for(30s), std::future_status::ready) << "InitSetting deadlocked";
  EXPECT_TRUE(done.get());
  EXPECT_TRUE(loaded);
  EXPECT_TRUE(nested);
  const auto sent = SentRecords(*host);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(Untimed(sent[0]), Expect(values.record, 258));
  EXPECT_EQ(sent[1][100], 0x33);
}

// A TCP peer that closes, resets, or answers with what cannot be a message:
// the library closes that session itself, and the device must not again.
// Each cycle ends with the failure line and no commit; the next reconnects.
TEST(HostSafety, MisbehavingTcpPeerEndsTheCycleAndTheNextReconnects) {
  const std::regex failure(
      R"(feedercabinet: SNMP walk failed for tcp:127\.0\.0\.1:\d+ \(status=[12], errstat=-1\)\n)");
  for (TcpPeer::Mode mode : {TcpPeer::Mode::kClose, TcpPeer::Mode::kReset,
                             TcpPeer::Mode::kGarbage, TcpPeer::Mode::kOversized}) {
    SCOPED_TRACE(static_cast<int>(mode));
    TcpPeer peer(mode);
    SnmpDevice made = MakeSnmpDevice(peer.Address(), App(500));
    for (int cycle = 0; cycle < 2; ++cycle) {
      const std::vector<std::string> lines = CycleReports(*made.device);
      ASSERT_EQ(lines.size(), 1u) << cycle;
      EXPECT_TRUE(std::regex_match(lines[0], failure)) << lines[0];
    }
    EXPECT_TRUE(peer.WaitForRequests(2, 2s));
    EXPECT_EQ(made.observer->Count("SendSP"), 0u);
  }
}

// A TCP peer whose handshake never completes: the connect gives up after the
// session's timeout with the library's open-failure line, destroying the
// device cuts it short, and no other device waits for it meanwhile.
TEST(HostSafety, UnreachableTcpPeerHoldsUpNeitherDestroyNorOtherDevices) {
  TcpPeer peer(TcpPeer::Mode::kUnreachable);
  {
    SnmpDevice made = MakeSnmpDevice(peer.Address(), App(400));
    const std::vector<std::string> lines = CycleReports(*made.device);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("snmpbulkwalk: Timeout", 0), 0u) << lines[0];
  }

  const CabinetValues values = MappedValues(7);
  sim::SnmpdAgent agent(values.variables);
  SnmpDevice walker = MakeSnmpDevice(agent.Address(), App(2000));
  SnmpDevice stuck = MakeSnmpDevice(peer.Address(), App(60000));
  std::vector<std::string> stuckLines;
  {
    StderrCapture capture;
    const PortWatch connects(PortOf(peer.Address()));
    ProbeDevice* inside = stuck.device.get();
    std::thread host([inside] { inside->RefreshStatus(); });
    ASSERT_TRUE(connects.WaitForConnects(1, 10s));
    EXPECT_EQ(walker.device->RefreshStatus(), 0);
    EXPECT_EQ(walker.observer->Count("SendSP"), 1u);
    const auto start = std::chrono::steady_clock::now();
    stuck.device.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    host.join();
    stuckLines = capture.Lines();
  }
  EXPECT_TRUE(stuckLines.empty());  // a cycle cut short by the destroy says nothing
}

// snmpd on TCP: a walk over it commits the cabinet; killed while a request
// is pending, it takes only that cycle down.
TEST(HostSafety, SnmpdOverTcpAnswersAndItsDeathEndsOnlyTheCycle) {
  const CabinetValues values = MappedValues(6);
  sim::SnmpdAgent agent(values.variables, "Vantor57", /*tcp=*/true);
  SnmpDevice made = MakeSnmpDevice(agent.TcpAddress(), App(5000));
  EXPECT_TRUE(CycleReports(*made.device).empty());
  ASSERT_EQ(made.observer->Count("SendSP"), 1u);
  EXPECT_EQ(Untimed(SentRecords(*made.observer)[0]), Expect(values.record, 258));

  // Frozen, the agent leaves the next request pending; then it dies.
  agent.Pause();
  const PortWatch requests(agent.Port());
  std::thread killer([&] {
    EXPECT_TRUE(requests.WaitForSends(1, 10s));
    ::kill(agent.Pid(), SIGKILL);
  });
  const std::vector<std::string> lines = CycleReports(*made.device);
  killer.join();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("feedercabinet: SNMP walk failed for " + agent.TcpAddress(), 0), 0u)
      << lines[0];
  EXPECT_EQ(made.observer->Count("SendSP"), 1u);
}

// The host changes address and data id while cycles run: each cycle walks
// one whole address and stamps one whole data id.
TEST(HostSafety, SettersDuringCyclesTakeEffectWhole) {
  const CabinetValues first = MappedValues(1);
  const CabinetValues second = MappedValues(2);
  sim::SnmpdAgent agentA(first.variables);
  sim::SnmpdAgent agentB(second.variables);
  SnmpDevice made = MakeSnmpDevice(agentA.Address(), App(2000), 1);
  std::atomic<bool> done{false};
  std::thread setter([&] {
    for (unsigned i = 0; !done; ++i) {
      made.device->SetAddress(i % 2 ? agentB.Address() : agentA.Address());
      made.device->SetDataId(i % 2 ? 2 : 1);
      std::this_thread::yield();
    }
  });
  StderrCapture capture;
  for (int cycle = 0; cycle < 8; ++cycle) made.device->RefreshStatus();
  done = true;
  setter.join();
  EXPECT_TRUE(capture.Lines().empty());
  const auto sent = SentRecords(*made.observer);
  ASSERT_EQ(sent.size(), 8u);
  for (const auto& record : sent) {
    const uint32_t id = DataIdOf(record);
    EXPECT_TRUE(id == 1 || id == 2) << id;
    const auto body = Untimed(record);
    EXPECT_TRUE(body == Expect(first.record, id) || body == Expect(second.record, id));
  }
}

// Destroyed while its thread is inside a round, the device lets that round
// finish, returns promptly, and nothing of it runs afterwards.
TEST(HostSafety, DestroyedMidRoundFinishesTheRoundAndThenNothingRuns) {
  const CabinetValues values = MappedValues(3);
  sim::SnmpdAgent agent(values.variables);
  auto host = std::make_shared<round_test::RoundObserver>();
  std::promise<void> inRound;
  std::atomic<bool> signalled{false};
  const std::size_t threadsBefore = ThreadCount();
  auto device = std::make_unique<ProbeDevice>();
  const int stopFd = device->stop_.fd();
  host->onCall = [&](const HostCall& call) {
    if (call.name != "SendSP" || signalled.exchange(true)) return;
    inRound.set_value();
    // The round goes on only once the destruction has begun.
    pollfd stopped{stopFd, POLLIN, 0};
    EXPECT_EQ(::poll(&stopped, 1, 10000), 1);
  };
  Attach(*device, 258, agent.Address(), host);
  ASSERT_TRUE(device->InitSetting(Setting(App(2000, 1))));
  ASSERT_EQ(inRound.get_future().wait_for(10s), std::future_status::ready);
  const Destruction gone = DestroyTimed(std::move(device));
  EXPECT_LT(gone.elapsed, 1s);
  const auto names = host->Names();
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(names.back(), "SaveDeviceHistory");  // the round ran to its end
  // No thread of the device is left to run anything of it.
  EXPECT_TRUE(WaitForThreadsAtMost(threadsBefore, 1s));
  EXPECT_EQ(host->Names(), names);
}

}  // namespace
}  // namespace fc_test
