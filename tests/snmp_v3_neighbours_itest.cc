// SNMPv3 devices side by side in one process: each exchange must use its
// own device's user and keys, whatever the others are set to. Neighbours
// share a user name on one agent, or a user name and an engine id on two
// agents cloned from one configuration.
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <json/value.h>

#include "sim/snmp_get.h"
#include "support/output_capture.h"
#include "support/snmp_cabinet_values.h"
#include "support/snmp_device.h"

namespace fc_test {
namespace {

using Level = sim::UsmUser::Level;

constexpr int kCycles = 40;
const char kUser[] = "fcshared";
const char kAuthA[] = "fc-auth-A-4417", kPrivA[] = "fc-priv-A-9023";
const char kAuthB[] = "fc-auth-B-5128", kPrivB[] = "fc-priv-B-6604";
const char kCloned[] = "fc-cloned-cabinet";
// usmStatsNotInTimeWindows.0: the reports of its clock an agent has sent.
const char kNotInTimeWindows[] = "1.3.6.1.6.3.15.1.1.2.0";

Json::Value Priv(const char* auth, const char* priv) {
  return V3App(kUser, "authPriv", "SHA-256", auth, "AES", priv);
}

struct Agents {
  CabinetValues values = MappedValues(5);
  std::unique_ptr<sim::SnmpdAgent> a, b;
};

// One device of a case: its agent, its settings, and whether it must
// publish every cycle (a neighbour set wrong need not).
struct Member {
  bool onB;
  Json::Value app;
  bool healthy;
};

struct Case {
  const char* name;
  bool cloned;  // agent b shares agent a's engine id
  std::vector<Member> members;
};

TEST(SnmpV3Neighbours, EachDevicePublishesEveryCycleWhateverItsNeighboursUse) {
  const Case cases[] = {
      {"same agent, same user, a neighbour with the wrong auth passphrase",
       false,
       {{false, Priv(kAuthA, kPrivA), true}, {false, Priv(kAuthB, kPrivA), false}}},
      {"same agent, same user, a neighbour with the wrong priv passphrase",
       false,
       {{false, Priv(kAuthA, kPrivA), true}, {false, Priv(kAuthA, kPrivB), false}}},
      {"cloned agents: one engine id, one user name, each its own passphrases",
       true,
       {{false, Priv(kAuthA, kPrivA), true}, {true, Priv(kAuthB, kPrivB), true}}},
      {"cloned agents, and a neighbour of the second set wrong",
       true,
       {{false, Priv(kAuthA, kPrivA), true},
        {true, Priv(kAuthB, kPrivB), true},
        {true, Priv(kAuthA, kPrivA), false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Agents agents;
    const std::string engine = c.cloned ? kCloned : "";
    agents.a = std::make_unique<sim::SnmpdAgent>(
        agents.values.variables, "Vantor57",
        std::vector<sim::UsmUser>{{kUser, Level::kPriv, "SHA-256", kAuthA, "AES", kPrivA}},
        false, engine);
    agents.b = std::make_unique<sim::SnmpdAgent>(
        agents.values.variables, "Vantor57",
        std::vector<sim::UsmUser>{{kUser, Level::kPriv, "SHA-256", kAuthB, "AES", kPrivB}},
        false, engine);
    std::vector<SnmpDevice> devices;
    for (const Member& member : c.members) {
      Json::Value app = member.app;
      app["snmp_timeout_ms"] = 300;
      devices.push_back(
          MakeSnmpDevice(member.onB ? agents.b->Address() : agents.a->Address(), app));
    }
    {
      CapturedOutput quiet;  // the wrong neighbours' failure lines
      // Each device on a host thread of its own: the healthy ones for a
      // bounded number of cycles, the wrong ones over and over meanwhile.
      std::atomic<std::size_t> running{0};
      for (const Member& member : c.members) running += member.healthy ? 1 : 0;
      std::vector<std::thread> hosts;
      for (std::size_t i = 0; i < devices.size(); ++i) {
        ProbeDevice* device = devices[i].device.get();
        const bool healthy = c.members[i].healthy;
        hosts.emplace_back([device, healthy, &running] {
          if (!healthy) {
            while (running.load() > 0) device->RefreshStatus();
            return;
          }
          for (int cycle = 0; cycle < kCycles; ++cycle) device->RefreshStatus();
          --running;
        });
      }
      for (std::thread& host : hosts) host.join();
    }
    for (std::size_t i = 0; i < devices.size(); ++i) {
      if (!c.members[i].healthy) continue;
      const auto sent = SentRecords(*devices[i].observer);
      EXPECT_EQ(sent.size(), static_cast<std::size_t>(kCycles)) << "device " << i;
      if (!sent.empty()) {
        EXPECT_EQ(Untimed(sent.back()), Expect(agents.values.record, 258));
      }
    }
  }
}

// Cloned agents whose clocks are far apart (boot counts a thousand apart,
// well outside the 150 s window), each device polled in turn with the other:
// each keeps its own agent's clock, and both publish every cycle.
TEST(SnmpV3Neighbours, ClonedAgentsWithClocksApartEachPublishEveryCycleInTurn) {
  constexpr int kTurns = 10;
  const CabinetValues values = MappedValues(5);
  sim::SnmpdAgent a(values.variables, "Vantor57",
                    std::vector<sim::UsmUser>{{kUser, Level::kPriv, "SHA-256", kAuthA, "AES", kPrivA}},
                    true, kCloned);
  sim::SnmpdAgent b(values.variables, "Vantor57",
                    std::vector<sim::UsmUser>{{kUser, Level::kPriv, "SHA-256", kAuthB, "AES", kPrivB}},
                    true, kCloned, 1000);
  for (const bool stream : {false, true}) {
    SCOPED_TRACE(stream ? "tcp" : "udp");
    Json::Value appA = Priv(kAuthA, kPrivA);
    Json::Value appB = Priv(kAuthB, kPrivB);
    appA["snmp_timeout_ms"] = appB["snmp_timeout_ms"] = 500;
    SnmpDevice deviceA = MakeSnmpDevice(stream ? a.TcpAddress() : a.Address(), appA);
    SnmpDevice deviceB = MakeSnmpDevice(stream ? b.TcpAddress() : b.Address(), appB);
    for (int turn = 0; turn < kTurns; ++turn) {
      SCOPED_TRACE(turn);
      EXPECT_EQ(CycleReports(*deviceA.device), std::vector<std::string>{});
      EXPECT_EQ(CycleReports(*deviceB.device), std::vector<std::string>{});
    }
    EXPECT_EQ(SentRecords(*deviceA.observer).size(), static_cast<std::size_t>(kTurns));
    EXPECT_EQ(SentRecords(*deviceB.observer).size(), static_cast<std::size_t>(kTurns));
  }
  // Each device learnt its agent's clock once, from the report of its first
  // request, and kept it: one report per device and agent, over UDP and TCP.
  for (const sim::SnmpdAgent* agent : {&a, &b}) {
    const fc::PduHandle counted =
        sim::SnmpGet(agent->Address(), "Vantor57", kNotInTimeWindows, 1000 * 1000);
    ASSERT_TRUE(counted && counted->variables && counted->variables->type == ASN_COUNTER);
    EXPECT_EQ(*counted->variables->val.integer, 2);
  }
}

}  // namespace
}  // namespace fc_test
