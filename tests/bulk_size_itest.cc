// The learned bulk size against net-snmp's own snmpd behind a relay that
// drops answers too long for it, as an agent does that cannot send them.
#include <chrono>
#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "snmp/bulk_size.h"
#include "support/hostile_ber.h"
#include "support/snmp_cabinet_values.h"
#include "support/snmp_device.h"
#include "support/udp_relay.h"

namespace fc_test {
namespace {

// From the root, snmpd's answers for this cabinet run to about 3,100 bytes
// at 100 repetitions, 1,600 at 50 and 900 at 25: with this limit 25 is the
// largest size of the three that gets through.
constexpr std::size_t kLimit = 1200;

std::vector<sim::AgentVariable> Served() {
  std::vector<sim::AgentVariable> variables = MappedValues(1).variables;
  const std::vector<sim::AgentVariable> others = UnmappedVariables();
  variables.insert(variables.end(), others.begin(), others.end());
  return variables;
}

// A device asking for 100 behind the relay, in the bulk shape unless
// `nonRepeaters` says otherwise, on a clock of the test's own.
struct Rig {
  explicit Rig(long nonRepeaters = 0)
      : agent(Served()), relay(agent.Port(), UdpRelay::Mode::kPass) {
    relay.DropAnswersAbove(kLimit);
    Json::Value app(Json::objectValue);
    app["snmp_non_repeaters"] = static_cast<Json::Int>(nonRepeaters);
    app["snmp_max_repetitions"] = 100;
    made = MakeSnmpDevice(relay.Address(), app);
    made.device->client_.SetClock([this] { return now; });
  }

  // One cycle: its report lines and the max-repetitions of its requests.
  struct Cycle {
    std::vector<std::string> lines;
    std::vector<long> sizes;
  };
  Cycle Run() {
    Cycle cycle{CycleReports(*made.device), {}};
    const std::vector<std::string> requests = relay.Requests();
    for (; seen < requests.size(); ++seen) {
      const std::optional<ber::Request> request = ber::ParseRequest(requests[seen]);
      cycle.sizes.push_back(request ? request->maxRepetitions : -1);
    }
    return cycle;
  }

  std::vector<std::string> TimedOut(long lowered) const {
    return {"feedercabinet: SNMP walk failed for " + relay.Address() + " (status=2, errstat=-1)\n",
            "feedercabinet: SNMP timeout from " + relay.Address() +
                ", max-repetitions lowered to " + std::to_string(lowered) + "\n"};
  }
  std::vector<std::string> Raised(long size) const {
    return {"feedercabinet: SNMP clean cycles from " + relay.Address() +
            ", max-repetitions raised to " + std::to_string(size) + "\n"};
  }

  // Two cycles that time out at 100 and at 50; the size is 25 after them.
  void Shrink() {
    const Cycle first = Run();
    EXPECT_EQ(first.lines, TimedOut(50));
    EXPECT_EQ(first.sizes, std::vector<long>{100});
    const Cycle second = Run();
    EXPECT_EQ(second.lines, TimedOut(25));
    EXPECT_EQ(second.sizes, std::vector<long>{50});
    EXPECT_EQ(relay.Dropped(), 2u);
    EXPECT_EQ(made.observer->Count("SendSP"), 0u);
  }

  // `count` clean cycles, every request at `size`; the last one's lines.
  std::vector<std::string> CleanCycles(int count, long size) {
    std::vector<std::string> lines;
    for (int i = 0; i < count; ++i) {
      SCOPED_TRACE("clean cycle " + std::to_string(i) + " at " + std::to_string(size));
      const std::size_t commits = made.observer->Count("SendSP");
      const Cycle cycle = Run();
      EXPECT_FALSE(cycle.sizes.empty());
      for (long asked : cycle.sizes) {
        EXPECT_EQ(asked, size);
      }
      EXPECT_EQ(made.observer->Count("SendSP"), commits + 1);
      if (i + 1 < count) {
        EXPECT_TRUE(cycle.lines.empty());
      }
      lines = cycle.lines;
    }
    return lines;
  }

  sim::SnmpdAgent agent;
  UdpRelay relay;
  SnmpDevice made;
  std::chrono::steady_clock::time_point now{};
  std::size_t seen = 0;
};

TEST(BulkSizeAgainstSnmpd, TimeoutsHalveTheSizeUntilAnswersGetThroughAndTheCycleCommits) {
  Rig rig;
  rig.Shrink();
  const Rig::Cycle third = rig.Run();
  EXPECT_TRUE(third.lines.empty());
  EXPECT_EQ(third.sizes, std::vector<long>(third.sizes.size(), 25));
  EXPECT_GE(third.sizes.size(), 5u);
  const auto sent = SentRecords(*rig.made.observer);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(Untimed(sent[0]), Expect(MappedValues(1).record, 258));
  EXPECT_EQ(rig.relay.Dropped(), 2u);
}

TEST(BulkSizeAgainstSnmpd, CleanCyclesGrowTheSizeBackOnceTheLimitIsLifted) {
  Rig rig;
  rig.Shrink();
  rig.relay.DropAnswersAbove(std::numeric_limits<std::size_t>::max());
  EXPECT_EQ(rig.CleanCycles(fc::BulkSize::kCleanCycles, 25), rig.Raised(50));
  EXPECT_EQ(rig.CleanCycles(fc::BulkSize::kCleanCycles, 50), rig.Raised(100));
  // At the configured size it stays, without a line.
  EXPECT_TRUE(rig.CleanCycles(2 * fc::BulkSize::kCleanCycles, 100).empty());
  EXPECT_EQ(rig.relay.Dropped(), 2u);
  const auto sent = SentRecords(*rig.made.observer);
  ASSERT_EQ(sent.size(), 4u * fc::BulkSize::kCleanCycles);
  EXPECT_EQ(Untimed(sent.back()), Expect(MappedValues(1).record, 258));
}

TEST(BulkSizeAgainstSnmpd, ASizeThatTimedOutTwiceIsNotAskedAgainForThirtyMinutes) {
  Rig rig;
  const auto start = rig.now;
  rig.Shrink();  // 50 fails for the first time
  EXPECT_EQ(rig.CleanCycles(fc::BulkSize::kCleanCycles, 25), rig.Raised(50));

  rig.now = start + std::chrono::minutes(1);
  const Rig::Cycle again = rig.Run();  // and for the second
  EXPECT_EQ(again.lines, rig.TimedOut(25));
  EXPECT_EQ(again.sizes, std::vector<long>{50});

  EXPECT_TRUE(rig.CleanCycles(2 * fc::BulkSize::kCleanCycles, 25).empty());
  rig.now = start + std::chrono::minutes(30) - std::chrono::seconds(1);
  EXPECT_TRUE(rig.CleanCycles(1, 25).empty());
  // The first failure is 30 minutes old: 50 has failed once within them.
  rig.now = start + std::chrono::minutes(30);
  EXPECT_EQ(rig.CleanCycles(1, 25), rig.Raised(50));
  const Rig::Cycle retried = rig.Run();
  EXPECT_EQ(retried.lines, rig.TimedOut(25));
  EXPECT_EQ(retried.sizes, std::vector<long>{50});
  EXPECT_EQ(rig.relay.Dropped(), 4u);
}

TEST(BulkSizeAgainstSnmpd, ChangedSettingsStartAfreshAndTheSameSettingsAgainDoNot) {
  Rig rig;
  rig.Shrink();
  const auto settle = [&rig](const char* json) {
    rig.made.device->InitSetting(ParseJson(std::string(R"({"appSetting": )") + json + "}"));
  };
  settle(R"({"snmp_non_repeaters": 0, "snmp_max_repetitions": 100, "snmp_timeout_ms": 300})");
  const Rig::Cycle same = rig.Run();
  EXPECT_TRUE(same.lines.empty());
  EXPECT_EQ(same.sizes, std::vector<long>(same.sizes.size(), 25));

  settle(R"({"snmp_timeout_ms": 301})");
  const Rig::Cycle afresh = rig.Run();
  EXPECT_EQ(afresh.lines, rig.TimedOut(50));
  EXPECT_EQ(afresh.sizes, std::vector<long>{100});
}

TEST(BulkSizeAgainstSnmpd, TheDefaultShapeKeepsItsRequestsWhenNoAnswerGetsThrough) {
  Rig rig(1);
  rig.relay.DropAnswersAbove(0);
  const std::vector<std::string> failed = {"feedercabinet: SNMP walk failed for " +
                                           rig.relay.Address() + " (status=2, errstat=-1)\n"};
  for (int cycle = 0; cycle < 3; ++cycle) {
    SCOPED_TRACE(cycle);
    const Rig::Cycle timedOut = rig.Run();
    EXPECT_EQ(timedOut.lines, failed);
    EXPECT_EQ(timedOut.sizes, std::vector<long>{100});
  }
  rig.relay.DropAnswersAbove(std::numeric_limits<std::size_t>::max());
  const Rig::Cycle answered = rig.Run();
  EXPECT_TRUE(answered.lines.empty());
  EXPECT_GT(answered.sizes.size(), 100u);
  EXPECT_EQ(answered.sizes, std::vector<long>(answered.sizes.size(), 100));
  const auto sent = SentRecords(*rig.made.observer);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(Untimed(sent[0]), Expect(MappedValues(1).record, 258));
}

}  // namespace
}  // namespace fc_test
