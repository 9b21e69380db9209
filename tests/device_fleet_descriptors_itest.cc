// Devices of datagram peers share the process's exchange engine: a fleet
// holds no descriptor per device, idle or cycling.
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/process_census.h"
#include "support/snmp_cabinet_values.h"
#include "support/snmp_device.h"

namespace fc_test {
namespace {

constexpr int kDevices = 200;

TEST(DeviceFleet, HoldsNoDescriptorPerDevice) {
  const CabinetValues values = MappedValues(1);
  sim::SnmpdAgent agent(values.variables);
  const std::size_t before = DescriptorCount();
  std::vector<SnmpDevice> fleet;
  for (int i = 0; i < kDevices; ++i) fleet.push_back(MakeSnmpDevice(agent.Address()));
  EXPECT_LE(DescriptorCount(), before);
  // Cycles in parallel, several per host thread.
  std::vector<std::thread> hosts;
  for (int t = 0; t < 8; ++t) {
    hosts.emplace_back([&fleet, t] {
      for (std::size_t i = static_cast<std::size_t>(t); i < fleet.size(); i += 8) {
        fleet[i].device->RefreshStatus();
      }
    });
  }
  for (std::thread& host : hosts) host.join();
  for (const SnmpDevice& made : fleet) EXPECT_EQ(made.observer->Count("SendSP"), 1u);
  EXPECT_LE(DescriptorCount(), before);
  fleet.clear();
  EXPECT_LE(DescriptorCount(), before);
}

}  // namespace
}  // namespace fc_test
