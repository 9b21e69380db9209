// Devices of one host walk at the same time on their own threads: one
// agent, many sessions, and timeouts running beside good walks.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/hostile_agent.h"
#include "support/snmp_cabinet_values.h"
#include "support/snmp_device.h"

namespace fc_test {
namespace {

// Twelve walkers share one agent while four more devices wait on a silent one. A record that mixed
// data from two walks, or a walk failed by a neighbour's time-out, would show in the checks at the
// end.
TEST(SnmpConcurrency, ThreadedDevicesWalkingOneAgentAtOnceCommitCorrectRecords) {
  constexpr uint32_t kWalkers = 12;
  constexpr uint32_t kTimingOut = 4;
  CabinetValues values = MappedValues(3);
  std::vector<sim::AgentVariable> served = values.variables;
  // The agent also serves variables outside the mapping; the expected record stays that of the
  // mapped values alone.
  for (const auto& extra : UnmappedVariables()) served.push_back(extra);
  sim::SnmpdAgent agent(served);
  HostileAgent silent([](const ber::Request&, std::size_t) {
    Reply reply;
    reply.silent = true;
    return reply;
  });

  Json::Value walking(Json::objectValue);
  walking["use_thread"] = 1;
  // Three seconds and two retries leave room for twelve walks at once on a busy machine, while the
  // silent peers' devices give up after 100 ms.
  walking["snmp_timeout_ms"] = 3000;
  walking["snmp_retries"] = 2;
  Json::Value timingOut(Json::objectValue);
  timingOut["use_thread"] = 1;
  timingOut["snmp_timeout_ms"] = 100;

  // Must start before the first device, whose thread may report at once.
  StderrCapture capture;
  std::vector<SnmpDevice> walkers;
  std::vector<SnmpDevice> silentOnes;
  for (uint32_t i = 0; i < kWalkers; ++i) {
    // Each device gets its own number, so a record that reached the wrong observer would fail its
    // comparison.
    walkers.push_back(MakeSnmpDevice(agent.Address(), walking, 1000 + i));
    if (i < kTimingOut) silentOnes.push_back(MakeSnmpDevice(silent.Address(), timingOut, 2000 + i));
  }
  for (uint32_t i = 0; i < kWalkers; ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(walkers[i].observer->WaitFor("SendSP", 1, std::chrono::seconds(60)));
  }
  // Counts requests at the silent agent, whichever device sent them.
  ASSERT_TRUE(silent.WaitForRequests(kTimingOut, std::chrono::seconds(10)));
  // The observers are shared, so these copies keep them readable after the devices are destroyed
  // below.
  std::vector<std::shared_ptr<RecordingObserver>> walkerObservers, silentObservers;
  for (const SnmpDevice& d : walkers) walkerObservers.push_back(d.observer);
  for (const SnmpDevice& d : silentOnes) silentObservers.push_back(d.observer);
  walkers.clear();
  silentOnes.clear();

  for (uint32_t i = 0; i < kWalkers; ++i) {
    SCOPED_TRACE(i);
    const auto sent = SentRecords(*walkerObservers[i]);
    // Threads may have run more than one cycle by now, so the number of records is open, but each
    // must be right.
    ASSERT_FALSE(sent.empty());
    for (const auto& record : sent) EXPECT_EQ(Untimed(record), Expect(values.record, 1000 + i));
  }
  for (const auto& observer : silentObservers) EXPECT_EQ(observer->Count("SendSP"), 0u);
  // Only the timing-out devices complain, each with the documented line.
  const std::string timeout =
      "feedercabinet: SNMP walk failed for " + silent.Address() + " (status=2, errstat=-1)\n";
  // The number of lines is open too; a single line about a walker would differ and fail.
  for (const std::string& line : capture.Lines()) EXPECT_EQ(line, timeout);
}

}  // namespace
}  // namespace fc_test
