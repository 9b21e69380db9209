// A device whose peer is a host name behind a slow resolver waits for its
// own lookup; a healthy device beside it keeps to its own round trips.
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <json/value.h>

#include "support/output_capture.h"
#include "support/slow_names.h"
#include "support/snmp_cabinet_values.h"
#include "support/snmp_device.h"

namespace fc_test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kLookup = 2s;
// A cycle on loopback takes milliseconds; one that waited for another
// device's lookup takes most of kLookup.
constexpr auto kOwnRoundTrips = 500ms;
constexpr int kCycles = 5;

Json::Value Timeout(int ms) {
  Json::Value app(Json::objectValue);
  app["snmp_timeout_ms"] = ms;
  return app;
}

TEST(NameLookup, ASlowLookupDelaysOnlyItsOwnDevice) {
  const CabinetValues values = MappedValues(9);
  sim::SnmpdAgent agent(values.variables, "Vantor57", /*tcp=*/true);
  const std::string port = std::to_string(agent.Port());
  const std::string slowHost = std::string("cabinet") + SlowNames::kSuffix;
  const std::string slowPeers[] = {"udp:" + slowHost + ":" + port, slowHost + ":" + port,
                                   "tcp:" + slowHost + ":" + port};
  for (const std::string& slowPeer : slowPeers) {
    SCOPED_TRACE(slowPeer);
    SlowNames names(kLookup);
    SnmpDevice slow = MakeSnmpDevice(slowPeer, Timeout(5000));
    SnmpDevice healthy = MakeSnmpDevice(agent.Address(), Timeout(2000));
    std::thread host([&] { slow.device->RefreshStatus(); });
    ASSERT_TRUE(names.WaitForLookups(1, 5s));
    for (int cycle = 0; cycle < kCycles; ++cycle) {
      const auto start = Clock::now();
      EXPECT_TRUE(CycleReports(*healthy.device).empty());
      const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
      EXPECT_LT(took.count(), kOwnRoundTrips.count()) << "ms, cycle " << cycle;
    }
    EXPECT_EQ(healthy.observer->Count("SendSP"), static_cast<std::size_t>(kCycles));
    names.Release();
    host.join();
    // Its name answered, the slow device walks the same cabinet.
    EXPECT_EQ(slow.observer->Count("SendSP"), 1u);
  }
}

// A destroy that comes while the device's lookup waits cuts its cycle
// short: the name that then does not resolve writes nothing, though the
// same name fails a cycle left to run with the library's line.
TEST(NameLookup, ACycleCutShortByADestroyWritesNothing) {
  const std::string peer = std::string("udp:") + SlowNames::kNowhere + ":161";
  {
    const SlowNames names(0ms);
    SnmpDevice kept = MakeSnmpDevice(peer);
    EXPECT_EQ(CycleReports(*kept.device),
              std::vector<std::string>{"snmpbulkwalk: Unknown host (" + peer + ")\n"});
  }
  const SlowNames names(500ms);
  SnmpDevice destroyed = MakeSnmpDevice(peer);
  StderrCapture capture;
  std::thread host([&] { destroyed.device->RefreshStatus(); });
  ASSERT_TRUE(names.WaitForLookups(1, 5s));
  destroyed.device.reset();  // waits for the cycle, which waits for its lookup
  host.join();
  EXPECT_EQ(capture.Lines(), std::vector<std::string>{});
}

}  // namespace
}  // namespace fc_test
