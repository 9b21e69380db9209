// Answers count only when they come from the cabinet: a relay in front of
// the simulated cabinet hands its answers back changed or unchanged.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/snmp_cabinet_values.h"
#include "support/snmp_device.h"
#include "support/udp_relay.h"

namespace fc_test {
namespace {

TEST(SnmpAnswerCheck, OnlyUnchangedAnswersFromThePeerCommit) {
  const CabinetValues values = MappedValues(1);
  sim::SnmpdAgent agent(values.variables);
  struct Case {
    const char* name;
    UdpRelay::Mode mode;
    bool commits;
  };
  const Case cases[] = {
      {"unchanged", UdpRelay::Mode::kPass, true},
      {"from another port", UdpRelay::Mode::kOtherPort, false},
      {"with another community", UdpRelay::Mode::kOtherCommunity, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UdpRelay relay(agent.Port(), c.mode, "Vantor57", "Vantor58");
    SnmpDevice made = MakeSnmpDevice(relay.Address());
    const std::vector<std::string> lines = CycleReports(*made.device);
    EXPECT_GE(relay.Answers(), 1u);
    if (c.commits) {
      EXPECT_TRUE(lines.empty());
      const auto sent = SentRecords(*made.observer);
      ASSERT_EQ(sent.size(), 1u);
      EXPECT_EQ(Untimed(sent[0]), Expect(values.record, 258));
    } else {
      // Dropped as if it never came: the request waits out its time-out.
      EXPECT_EQ(lines, std::vector<std::string>{"feedercabinet: SNMP walk failed for " +
                                                relay.Address() + " (status=2, errstat=-1)\n"});
      EXPECT_EQ(made.observer->Count("SendSP"), 0u);
    }
  }
}

}  // namespace
}  // namespace fc_test
