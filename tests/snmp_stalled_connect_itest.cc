// A TCP peer whose handshake never completes, cycle after cycle: each cycle
// gives up after its timeout, at most one connect of the device is ever
// outstanding, and nothing of the device outlives it by more than a second.
#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/value.h>

#include "support/process_census.h"
#include "support/snmp_device.h"
#include "support/tcp_peer.h"

namespace fc_test {
namespace {

using namespace std::chrono_literals;

constexpr int kCycles = 20;
// A device's own, however many cycles it has run: its stop signal, one
// outstanding connect's socket and what wakes the cycle, and room for a
// helper. A pile-up grows by two a cycle.
constexpr std::size_t kDeviceDescriptors = 6;
// The one outstanding connect, and room for a helper.
constexpr std::size_t kDeviceThreads = 2;

TEST(StalledConnect, AbandonedConnectsNeitherPileUpNorOutliveTheDevice) {
  TcpPeer peer(TcpPeer::Mode::kUnreachable);
  const std::size_t threadsBefore = ThreadCount();
  const std::size_t descriptorsBefore = DescriptorCount();
  Json::Value app(Json::objectValue);
  app["snmp_timeout_ms"] = 100;
  SnmpDevice made = MakeSnmpDevice(peer.Address(), app);
  std::size_t threads = 0, descriptors = 0;
  for (int cycle = 0; cycle < kCycles; ++cycle) {
    const std::vector<std::string> lines = CycleReports(*made.device);
    ASSERT_EQ(lines.size(), 1u) << "cycle " << cycle;
    threads = std::max(threads, ThreadCount());
    descriptors = std::max(descriptors, DescriptorCount());
  }
  EXPECT_EQ(made.observer->Count("SendSP"), 0u);
  EXPECT_LE(threads, threadsBefore + kDeviceThreads)
      << "threads at most, over " << kCycles << " cycles";
  EXPECT_LE(descriptors, descriptorsBefore + kDeviceDescriptors)
      << "descriptors at most, over " << kCycles << " cycles";

  made.device.reset();
  EXPECT_TRUE(WaitForThreadsAtMost(threadsBefore, 1s))
      << ThreadCount() - threadsBefore << " threads outlived the device";
  EXPECT_LE(DescriptorCount(), descriptorsBefore) << "descriptors after the device went";
}

}  // namespace
}  // namespace fc_test
