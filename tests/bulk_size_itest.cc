// The learned bulk size against net-snmp's own snmpd behind a relay that
// drops answers too long for it, as an agent does that cannot send them, or
// drops every answer for a while, as an agent does that stalls.
#include <chrono>
#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <thread>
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

// The settings of a device asking for `size` behind the relay, in the bulk
// shape unless `nonRepeaters` says otherwise, with one retry.
Json::Value App(long size = 100, long nonRepeaters = 0) {
  Json::Value app(Json::objectValue);
  app["snmp_non_repeaters"] = static_cast<Json::Int>(nonRepeaters);
  app["snmp_max_repetitions"] = static_cast<Json::Int>(size);
  app["snmp_retries"] = 1;
  return app;
}

// A device asking for 100 behind the relay, on a clock of the test's own.
struct Rig {
  explicit Rig(long nonRepeaters = 0)
      : agent(Served()), relay(agent.Port(), UdpRelay::Mode::kPass) {
    relay.DropAnswersAbove(kLimit);
    made = MakeSnmpDevice(relay.Address(), App(100, nonRepeaters));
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
  std::vector<std::string> Failed() const {
    return {"feedercabinet: SNMP walk failed for " + relay.Address() + " (status=2, errstat=-1)\n"};
  }
  std::vector<std::string> Recovered(long size) const {
    return {"feedercabinet: SNMP clean cycle after timeouts from " + relay.Address() +
            ", max-repetitions raised to " + std::to_string(size) + "\n"};
  }

  // A cycle whose requests of `size` get no answer through while its probe
  // of 1 does: the request, the probe, the request again from the name
  // after the probe's answer, its retry. Lowered to half.
  void TooLarge(long size) {
    const std::size_t dropped = relay.Dropped();
    const Cycle cycle = Run();
    EXPECT_EQ(cycle.lines, TimedOut(size / 2));
    EXPECT_EQ(cycle.sizes, (std::vector<long>{size, 1, size, size}));
    EXPECT_EQ(relay.Dropped(), dropped + 3);
  }

  // Two cycles too large at 100 and at 50; the size is 25 after them.
  void Shrink() {
    TooLarge(100);
    TooLarge(50);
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

TEST(BulkSizeAgainstSnmpd, TimeoutsBesideAnsweredProbesHalveTheSizeUntilAnswersGetThrough) {
  Rig rig;
  rig.Shrink();
  // The agent answers again: the next cycle tries the configured size.
  const Rig::Cycle third = rig.Run();
  EXPECT_EQ(third.lines, rig.Recovered(100));
  EXPECT_EQ(third.sizes, std::vector<long>(third.sizes.size(), 25));
  EXPECT_GE(third.sizes.size(), 5u);
  const auto sent = SentRecords(*rig.made.observer);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(Untimed(sent[0]), Expect(MappedValues(1).record, 258));
  EXPECT_EQ(rig.relay.Dropped(), 6u);
}

TEST(BulkSizeAgainstSnmpd, OneCleanCycleBringsTheSizeBackOnceTheLimitIsLifted) {
  Rig rig;
  rig.Shrink();
  rig.relay.DropAnswersAbove(std::numeric_limits<std::size_t>::max());
  EXPECT_EQ(rig.CleanCycles(fc::BulkSize::kRecoveryCycles, 25), rig.Recovered(100));
  // At the configured size it stays, without a line.
  EXPECT_TRUE(rig.CleanCycles(2 * fc::BulkSize::kCleanCycles, 100).empty());
  EXPECT_EQ(rig.relay.Dropped(), 6u);
  const auto sent = SentRecords(*rig.made.observer);
  ASSERT_EQ(sent.size(), static_cast<std::size_t>(fc::BulkSize::kRecoveryCycles +
                                                  2 * fc::BulkSize::kCleanCycles));
  EXPECT_EQ(Untimed(sent.back()), Expect(MappedValues(1).record, 258));
}

TEST(BulkSizeAgainstSnmpd, ASizeThatTimedOutTwiceIsNotAskedAgainForThirtyMinutes) {
  Rig rig;
  const auto start = rig.now;
  rig.Shrink();  // 100 and 50 fail for the first time
  EXPECT_EQ(rig.CleanCycles(1, 25), rig.Recovered(100));

  rig.now = start + std::chrono::minutes(1);
  rig.TooLarge(100);  // and for the second
  rig.TooLarge(50);
  EXPECT_TRUE(rig.CleanCycles(3, 25).empty());
  rig.now = start + std::chrono::minutes(30) - std::chrono::seconds(1);
  EXPECT_TRUE(rig.CleanCycles(1, 25).empty());
  // The first failures are 30 minutes old: each size has failed once within them.
  rig.now = start + std::chrono::minutes(30);
  EXPECT_EQ(rig.CleanCycles(1, 25), rig.Recovered(100));
  rig.TooLarge(100);
  EXPECT_EQ(rig.relay.Dropped(), 15u);
}

TEST(BulkSizeAgainstSnmpd, AStallingAgentLowersNothingAndTheFirstCycleAfterItCommitsAtFullSize) {
  Rig rig;
  rig.relay.DropAnswersAbove(std::numeric_limits<std::size_t>::max());
  EXPECT_TRUE(rig.CleanCycles(1, 100).empty());
  // No answer gets through for a while: every cycle fails, and says only so.
  rig.relay.DropAnswersAbove(0);
  for (int cycle = 0; cycle < 4; ++cycle) {
    SCOPED_TRACE("stalled cycle " + std::to_string(cycle));
    rig.now += std::chrono::seconds(5);
    const Rig::Cycle stalled = rig.Run();
    EXPECT_EQ(stalled.lines, rig.Failed());
    EXPECT_EQ(stalled.sizes, (std::vector<long>{100, 1}));
  }
  rig.relay.DropAnswersAbove(std::numeric_limits<std::size_t>::max());
  rig.now += std::chrono::seconds(5);
  EXPECT_TRUE(rig.CleanCycles(2, 100).empty());
  EXPECT_EQ(SentRecords(*rig.made.observer).size(), 3u);
}

// Two devices of one agent key behind the relay: `small` asks for 25, whose
// answers get through; `large` for 100, with no retry (so no probe of its
// own), and a second to wait.
struct Neighbours {
  Neighbours() : agent(Served()), relay(agent.Port(), UdpRelay::Mode::kPass) {
    relay.DropAnswersAbove(kLimit);
    small = MakeSnmpDevice(relay.Address(), Settings(25), 258);
    large = MakeSnmpDevice(relay.Address(), Settings(100), 259);
  }
  static Json::Value Settings(long size) {
    Json::Value app = App(size);
    app["snmp_retries"] = 0;
    app["snmp_timeout_ms"] = 1000;
    return app;
  }
  // The lines of `large`'s cycle that times out, with the size lowered or not.
  std::vector<std::string> TimedOut(bool lowered) const {
    std::vector<std::string> lines = {"feedercabinet: SNMP walk failed for " + relay.Address() +
                                      " (status=2, errstat=-1)\n"};
    if (lowered) {
      lines.push_back("feedercabinet: SNMP timeout from " + relay.Address() +
                      ", max-repetitions lowered to 50\n");
    }
    return lines;
  }

  sim::SnmpdAgent agent;
  UdpRelay relay;
  SnmpDevice small;
  SnmpDevice large;
};

TEST(BulkSizeAgainstSnmpd, ATimeoutBesideAnotherDevicesSmallerAnswersToTheSameAgentLowers) {
  Neighbours rig;
  // Alone, the time-out says nothing of the size.
  EXPECT_EQ(CycleReports(*rig.large.device), rig.TimedOut(false));

  // With the other device's cycle inside its wait, it does (the other's
  // clean cycle writes nothing).
  StderrCapture capture;
  std::thread waiting([&] { rig.large.device->RefreshStatus(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  rig.small.device->RefreshStatus();
  waiting.join();
  EXPECT_EQ(capture.Lines(), rig.TimedOut(true));
  EXPECT_EQ(SentRecords(*rig.small.observer).size(), 1u);
}

TEST(BulkSizeAgainstSnmpd, TheClientsClockTimesTheWaitAndTheAgentsAnswersAlike) {
  // The devices of the test above, both on one clock of the test's: it
  // plays out, one cycle after the other, what cycles at once would meet.
  // Whether `small`'s answers fall inside `large`'s wait is told by that
  // clock alone, at both ends: when the wait began, and when the process's
  // record has the agent answering. The base lies ahead of the steady
  // clock, so that either end read from that clock instead decides wrong.
  struct Case {
    const char* name;
    std::chrono::seconds answeredAfterWaitBegan;
    bool lowers;
  };
  const Case cases[] = {
      {"answered during the wait", std::chrono::seconds(10), true},
      {"answered just before it", std::chrono::seconds(-1), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Neighbours rig;
    const auto waitBegins = std::chrono::steady_clock::now() + std::chrono::hours(1);
    auto now = waitBegins + c.answeredAfterWaitBegan;
    rig.small.device->client_.SetClock([&now] { return now; });
    rig.large.device->client_.SetClock([&now] { return now; });

    EXPECT_TRUE(CycleReports(*rig.small.device).empty());
    now = waitBegins;
    EXPECT_EQ(CycleReports(*rig.large.device), rig.TimedOut(c.lowers));
    EXPECT_EQ(SentRecords(*rig.small.observer).size(), 1u);
  }
}

TEST(BulkSizeAgainstSnmpd, ChangedSettingsStartAfreshAndTheSameSettingsAgainDoNot) {
  Rig rig;
  rig.Shrink();
  const auto settle = [&rig](const char* json) {
    rig.made.device->InitSetting(ParseJson(std::string(R"({"appSetting": )") + json + "}"));
  };
  settle(R"({"snmp_non_repeaters": 0, "snmp_max_repetitions": 100, "snmp_timeout_ms": 300})");
  // What was learned holds: the cycle asks for 25 and, clean, goes back up.
  const Rig::Cycle same = rig.Run();
  EXPECT_EQ(same.lines, rig.Recovered(100));
  EXPECT_EQ(same.sizes, std::vector<long>(same.sizes.size(), 25));

  settle(R"({"snmp_timeout_ms": 301})");
  rig.TooLarge(100);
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
    EXPECT_EQ(timedOut.sizes, (std::vector<long>{100, 100}));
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
