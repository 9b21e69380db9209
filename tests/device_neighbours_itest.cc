// Healthy devices beside every kind of bad neighbour in one process: each
// healthy device publishes every cycle, in its own round trips; threads and
// descriptors stay bounded while they run, and nothing outlives them.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/neighbours.h"
#include "support/output_capture.h"
#include "support/process_census.h"

namespace fc_test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kCycles = 20;
// A correctness bound, not a speed goal: a loopback cycle takes
// milliseconds, one held up by a neighbour seconds.
constexpr auto kOwnRoundTrips = 1000ms;
// Of each device, however many cycles it has run: its stop signal, a
// cycle's socket with what wakes it, and room for a helper.
constexpr std::size_t kDescriptorsPerDevice = 5;
// Of each device beyond the host thread that calls it: one connect.
constexpr std::size_t kThreadsPerDevice = 1;

void RaiseTo(std::atomic<std::size_t>& peak, std::size_t value) {
  std::size_t seen = peak.load();
  while (value > seen && !peak.compare_exchange_weak(seen, value)) {
  }
}

TEST(DeviceNeighbours, HealthyDevicesPublishEveryCycleBesideBadNeighbours) {
  NeighbourPeers peers;
  const std::vector<DeviceSetup> setups = peers.Healthy();
  const std::vector<NeighbourKind>& kinds = AllNeighbourKinds();
  const std::size_t devices = setups.size() + kinds.size();
  const std::size_t threadsBefore = ThreadCount();
  const std::size_t descriptorsBefore = DescriptorCount();

  std::vector<SnmpDevice> healthy;
  for (const DeviceSetup& setup : setups) healthy.push_back(MakeSnmpDevice(setup.address, setup.app));
  std::vector<long> slowest(healthy.size(), 0);
  std::atomic<std::size_t> threadPeak{0}, descriptorPeak{0};
  bool slowLookupBegun = true;
  {
    // The neighbours' failure lines; a check's report would go there too,
    // so the checks come after.
    CapturedOutput quiet;
    RunningNeighbours neighbours(peers, kinds);
    neighbours.Pulse();
    if (std::count(kinds.begin(), kinds.end(), NeighbourKind::kSlowHostName) != 0) {
      slowLookupBegun = peers.slowNames().WaitForLookups(1, 5s);
    }
    std::vector<std::thread> hosts;
    for (std::size_t i = 0; i < healthy.size(); ++i) {
      hosts.emplace_back([&, i] {
        for (int cycle = 0; cycle < kCycles; ++cycle) {
          neighbours.Pulse();
          const auto start = Clock::now();
          healthy[i].device->RefreshStatus();
          const auto took =
              std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
          slowest[i] = std::max(slowest[i], static_cast<long>(took.count()));
          RaiseTo(threadPeak, ThreadCount());
          RaiseTo(descriptorPeak, DescriptorCount());
        }
      });
    }
    for (std::thread& host : hosts) host.join();
    neighbours.Stop();
  }

  EXPECT_TRUE(slowLookupBegun);
  for (std::size_t i = 0; i < healthy.size(); ++i) {
    SCOPED_TRACE(setups[i].name);
    const auto sent = SentRecords(*healthy[i].observer);
    EXPECT_EQ(sent.size(), static_cast<std::size_t>(kCycles));
    if (!sent.empty()) {
      EXPECT_EQ(Untimed(sent.back()), Expect(peers.values().record, 258));
    }
    EXPECT_LT(slowest[i], kOwnRoundTrips.count()) << "ms, the slowest cycle";
  }
  // Host threads: one per device.
  EXPECT_LE(threadPeak.load(), threadsBefore + devices * (1 + kThreadsPerDevice));
  EXPECT_LE(descriptorPeak.load(), descriptorsBefore + devices * kDescriptorsPerDevice);
  healthy.clear();
  EXPECT_TRUE(WaitForThreadsAtMost(threadsBefore, 1s))
      << ThreadCount() - threadsBefore << " threads outlived the devices";
  EXPECT_LE(DescriptorCount(), descriptorsBefore);
}

}  // namespace
}  // namespace fc_test
