// The bulk size a walk learns from tooBig answers, time-outs and clean
// cycles, as scripts of events with the size and the change after each.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include "snmp/bulk_size.h"

namespace fc {
namespace {

enum class Ev { kBegin, kTooBig, kTooBigRefused, kGenErr, kAnswered, kTimedOut, kClean, kFailed };

struct Step {
  Ev ev;
  int minute;       // when it happens
  long size;        // Size() after it
  const char* change = "";  // "tooBig 12", "timeout 50", "clean 50"; "" for none
  RequestShape shape = {0, 100};  // for kBegin
  const char* agent = "p";        // for kBegin
};

std::string Brief(const std::optional<SizeChange>& change) {
  if (!change) return "";
  const char* cause = change->cause == SizeChange::Cause::kTooBig    ? "tooBig "
                      : change->cause == SizeChange::Cause::kTimeout ? "timeout "
                                                                     : "clean ";
  return cause + std::to_string(change->size);
}

void Play(BulkSize& policy, const std::vector<Step>& steps) {
  const BulkSize::Time start{};
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const Step& step = steps[i];
    SCOPED_TRACE("step " + std::to_string(i));
    const BulkSize::Time now = start + std::chrono::minutes(step.minute);
    std::optional<SizeChange> change;
    switch (step.ev) {
      case Ev::kBegin:
        EXPECT_EQ(policy.Begin(step.shape, step.agent), step.size);
        break;
      case Ev::kTooBig:
        EXPECT_TRUE(policy.RetrySmaller(SNMP_ERR_TOOBIG, now));
        break;
      case Ev::kTooBigRefused:
        EXPECT_FALSE(policy.RetrySmaller(SNMP_ERR_TOOBIG, now));
        break;
      case Ev::kGenErr:
        EXPECT_FALSE(policy.RetrySmaller(SNMP_ERR_GENERR, now));
        break;
      case Ev::kAnswered:
        change = policy.Answered();
        break;
      case Ev::kTimedOut:
        change = policy.TimedOut(now);
        break;
      case Ev::kClean:
        change = policy.EndClean(now);
        break;
      case Ev::kFailed:
        policy.EndFailed();
        break;
    }
    EXPECT_EQ(policy.Size(), step.size);
    EXPECT_EQ(Brief(change), step.change);
  }
}

// `cycles` clean cycles at `size` from minute `at`, one a minute, the last
// bringing `change` (and the size after it).
std::vector<Step> CleanCycles(int cycles, long size, int at, const char* change = "",
                              long after = 0) {
  std::vector<Step> steps;
  for (int i = 0; i < cycles; ++i) {
    const bool last = i + 1 == cycles;
    steps.push_back({Ev::kBegin, at + i, size});
    steps.push_back({Ev::kAnswered, at + i, size});
    steps.push_back({Ev::kClean, at + i, last && *change ? after : size, last ? change : ""});
  }
  return steps;
}

std::vector<Step> Join(std::vector<std::vector<Step>> parts) {
  std::vector<Step> all;
  for (const std::vector<Step>& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

struct Script {
  const char* name;
  std::vector<Step> steps;
};

TEST(BulkSize, EachRuleAsAScript) {
  const Script scripts[] = {
      {"tooBig halves at once; the size that answers is kept, with one change",
       {{Ev::kBegin, 0, 100},
        {Ev::kGenErr, 0, 100},
        {Ev::kTooBig, 0, 50},
        {Ev::kTooBig, 0, 25},
        {Ev::kTooBig, 0, 12},
        {Ev::kAnswered, 0, 12, "tooBig 12"},
        {Ev::kAnswered, 0, 12},
        {Ev::kClean, 0, 12},
        {Ev::kBegin, 1, 12}}},
      {"tooBig at 1 fails the walk and the start size stays",
       {{Ev::kBegin, 0, 2, "", {0, 2}},
        {Ev::kTooBig, 0, 1},
        {Ev::kTooBigRefused, 0, 1},
        {Ev::kFailed, 0, 1},
        {Ev::kBegin, 1, 2, "", {0, 2}}}},
      {"a time-out with no size proven halves for the next cycle, down to 1",
       {{Ev::kBegin, 0, 4, "", {0, 4}},
        {Ev::kTimedOut, 0, 2, "timeout 2"},
        {Ev::kFailed, 0, 2},
        {Ev::kBegin, 1, 2, "", {0, 4}},
        {Ev::kTimedOut, 1, 1, "timeout 1"},
        {Ev::kBegin, 2, 1, "", {0, 4}},
        {Ev::kTimedOut, 2, 1},
        {Ev::kBegin, 3, 1, "", {0, 4}},
        {Ev::kAnswered, 3, 1}}},
      {"a time-out at a size that answered changes nothing; a second one halves",
       {{Ev::kBegin, 0, 100},
        {Ev::kAnswered, 0, 100},
        {Ev::kClean, 0, 100},
        {Ev::kBegin, 1, 100},
        {Ev::kTimedOut, 1, 100},
        {Ev::kFailed, 1, 100},
        {Ev::kBegin, 2, 100},
        {Ev::kTimedOut, 2, 50, "timeout 50"}}},
      {"a time-out above the smallest size that answered halves at once",
       Join({{{Ev::kBegin, 0, 100}, {Ev::kTooBig, 0, 50}, {Ev::kAnswered, 0, 50, "tooBig 50"},
              {Ev::kClean, 0, 50}},
             CleanCycles(3, 50, 1, "clean 100", 100),
             {{Ev::kBegin, 4, 100},
              {Ev::kAnswered, 4, 100},
              {Ev::kTimedOut, 4, 50, "timeout 50"}}})},
      {"a time-out during a run of tooBig halves the size it was asked at",
       {{Ev::kBegin, 0, 100}, {Ev::kTooBig, 0, 50}, {Ev::kTimedOut, 0, 25, "timeout 25"}}},
      {"clean cycles double a lowered size up to the configured one",
       Join({{{Ev::kBegin, 0, 100}, {Ev::kTooBig, 0, 50}, {Ev::kTooBig, 0, 25},
              {Ev::kTooBig, 0, 12}, {Ev::kAnswered, 0, 12, "tooBig 12"}, {Ev::kClean, 0, 12}},
             CleanCycles(3, 12, 1, "clean 24", 24), CleanCycles(3, 24, 4, "clean 48", 48),
             CleanCycles(3, 48, 7, "clean 96", 96), CleanCycles(3, 96, 10, "clean 100", 100),
             CleanCycles(6, 100, 13)})},
      {"a failed cycle starts the count of clean ones again",
       Join({{{Ev::kBegin, 0, 100}, {Ev::kTooBig, 0, 50}, {Ev::kAnswered, 0, 50, "tooBig 50"},
              {Ev::kClean, 0, 50}},
             CleanCycles(2, 50, 1),
             {{Ev::kBegin, 3, 50}, {Ev::kAnswered, 3, 50}, {Ev::kFailed, 3, 50}},
             CleanCycles(2, 50, 4),
             {{Ev::kBegin, 6, 50}, {Ev::kTimedOut, 6, 50}, {Ev::kFailed, 6, 50}},
             CleanCycles(3, 50, 7, "clean 100", 100)})},
      {"a cycle that met tooBig is not a clean one",
       Join({{{Ev::kBegin, 0, 100}, {Ev::kTooBig, 0, 50}, {Ev::kAnswered, 0, 50, "tooBig 50"},
              {Ev::kClean, 0, 50}},
             CleanCycles(2, 50, 1),
             {{Ev::kBegin, 3, 50}, {Ev::kTooBig, 3, 25}, {Ev::kAnswered, 3, 25, "tooBig 25"},
              {Ev::kClean, 3, 25}},
             CleanCycles(2, 25, 4), CleanCycles(1, 25, 6, "clean 50", 50)})},
  };
  for (const Script& script : scripts) {
    SCOPED_TRACE(script.name);
    BulkSize policy;
    Play(policy, script.steps);
  }
}

TEST(BulkSize, ASizeThatFailedTwiceIsNotReturnedToForThirtyMinutes) {
  const Script scripts[] = {
      {"two time-outs at 100, at minutes 0 and 4: back to 100 at minute 30, not 29",
       Join({{{Ev::kBegin, 0, 100}, {Ev::kTimedOut, 0, 50, "timeout 50"}, {Ev::kFailed, 0, 50}},
             CleanCycles(3, 50, 1, "clean 100", 100),
             {{Ev::kBegin, 4, 100}, {Ev::kTimedOut, 4, 50, "timeout 50"}, {Ev::kFailed, 4, 50}},
             CleanCycles(20, 50, 5), CleanCycles(1, 50, 29),
             CleanCycles(1, 50, 30, "clean 100", 100)})},
      {"two tooBig answers at 24 keep the size at 12",
       Join({{{Ev::kBegin, 0, 24, "", {0, 24}}, {Ev::kTooBig, 0, 12},
              {Ev::kAnswered, 0, 12, "tooBig 12"}, {Ev::kClean, 0, 12}},
             {{Ev::kBegin, 1, 12, "", {0, 24}}, {Ev::kAnswered, 1, 12}, {Ev::kClean, 1, 12},
              {Ev::kBegin, 2, 12, "", {0, 24}}, {Ev::kAnswered, 2, 12}, {Ev::kClean, 2, 12},
              {Ev::kBegin, 3, 12, "", {0, 24}}, {Ev::kAnswered, 3, 12},
              {Ev::kClean, 3, 24, "clean 24"},
              {Ev::kBegin, 4, 24, "", {0, 24}}, {Ev::kTooBig, 4, 12},
              {Ev::kAnswered, 4, 12, "tooBig 12"}, {Ev::kClean, 4, 12}},
             {{Ev::kBegin, 5, 12, "", {0, 24}}, {Ev::kAnswered, 5, 12}, {Ev::kClean, 5, 12},
              {Ev::kBegin, 6, 12, "", {0, 24}}, {Ev::kAnswered, 6, 12}, {Ev::kClean, 6, 12},
              {Ev::kBegin, 7, 12, "", {0, 24}}, {Ev::kAnswered, 7, 12}, {Ev::kClean, 7, 12},
              {Ev::kBegin, 29, 12, "", {0, 24}}, {Ev::kAnswered, 29, 12}, {Ev::kClean, 29, 12},
              {Ev::kBegin, 30, 12, "", {0, 24}}, {Ev::kAnswered, 30, 12},
              {Ev::kClean, 30, 24, "clean 24"}}})},
      {"a size above the next step that failed twice does not stop that step",
       Join({{{Ev::kBegin, 0, 100}, {Ev::kTimedOut, 0, 50, "timeout 50"}},
             CleanCycles(3, 50, 1, "clean 100", 100),
             {{Ev::kBegin, 4, 100}, {Ev::kTimedOut, 4, 50, "timeout 50"},
              {Ev::kBegin, 5, 50}, {Ev::kTooBig, 5, 25}, {Ev::kAnswered, 5, 25, "tooBig 25"},
              {Ev::kClean, 5, 25}},
             CleanCycles(3, 25, 6, "clean 50", 50), CleanCycles(5, 50, 9)})},
      {"a time-out that changed nothing is no failure of the size",
       Join({{{Ev::kBegin, 0, 100}, {Ev::kAnswered, 0, 100}, {Ev::kClean, 0, 100},
              {Ev::kBegin, 1, 100}, {Ev::kTimedOut, 1, 100}, {Ev::kBegin, 2, 100},
              {Ev::kTimedOut, 2, 50, "timeout 50"}},
             CleanCycles(3, 50, 3, "clean 100", 100)})},
  };
  for (const Script& script : scripts) {
    SCOPED_TRACE(script.name);
    BulkSize policy;
    Play(policy, script.steps);
  }
}

TEST(BulkSize, AChangedShapeOrAgentDropsEverythingLearned) {
  // Lowered to 50 with 100 failed twice, then each change starts afresh:
  // the configured size, and growth back to it is no longer barred.
  const std::vector<Step> barred =
      Join({{{Ev::kBegin, 0, 100}, {Ev::kTimedOut, 0, 50, "timeout 50"}},
            CleanCycles(3, 50, 1, "clean 100", 100),
            {{Ev::kBegin, 4, 100}, {Ev::kTimedOut, 4, 50, "timeout 50"}},
            CleanCycles(3, 50, 5)});
  struct Change {
    const char* name;
    RequestShape shape;
    const char* agent;
    long size;
  };
  const Change changes[] = {
      {"another max-repetitions", {0, 80}, "p", 80},
      {"the default shape", {1, 100}, "p", 100},
      {"another agent", {0, 100}, "q", 100},
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.name);
    BulkSize policy;
    Play(policy, barred);
    Play(policy, {{Ev::kBegin, 8, c.size, "", c.shape, c.agent}, {Ev::kAnswered, 8, c.size},
                 {Ev::kClean, 8, c.size}});
    Play(policy, Join({{{Ev::kBegin, 9, 100}, {Ev::kTimedOut, 9, 50, "timeout 50"}},
                      CleanCycles(3, 50, 10, "clean 100", 100)}));
  }
}

TEST(BulkSize, TheDefaultShapeKeepsTheConfiguredSizeWhateverHappens) {
  std::vector<Step> steps;
  for (int minute = 0; minute < 5; ++minute) {
    const std::vector<Step> cycle = {
        {Ev::kBegin, minute, 100, "", {1, 100}}, {Ev::kTooBigRefused, minute, 100},
        {Ev::kGenErr, minute, 100},
        {Ev::kAnswered, minute, 100},            {Ev::kTimedOut, minute, 100},
        {Ev::kFailed, minute, 100},              {Ev::kClean, minute, 100}};
    steps.insert(steps.end(), cycle.begin(), cycle.end());
  }
  BulkSize policy;
  Play(policy, steps);
}

TEST(BulkSize, GrowthFromOneReachesTheLargestSizeWithoutOverflow) {
  BulkSize policy;
  const RequestShape shape{0, kMaxRepetitions};
  const BulkSize::Time now{};
  policy.Begin(shape, "p");
  while (policy.RetrySmaller(SNMP_ERR_TOOBIG, now)) {
  }
  ASSERT_EQ(policy.Size(), 1);
  ASSERT_TRUE(policy.Answered());
  policy.EndClean(now);
  std::vector<long> raised;
  // Each halving failed once only, so nothing bars the way back.
  for (int cycle = 0; cycle < 200 && policy.Size() < kMaxRepetitions; ++cycle) {
    policy.Begin(shape, "p");
    policy.Answered();
    if (const auto change = policy.EndClean(now + std::chrono::minutes(1))) {
      raised.push_back(change->size);
    }
  }
  ASSERT_EQ(raised.size(), 31u);
  EXPECT_EQ(raised.front(), 2);
  EXPECT_EQ(raised[29], 1073741824);
  EXPECT_EQ(raised.back(), kMaxRepetitions);
}

TEST(BulkSize, TheAgentKeyChangesWithEachSettingItHoldsFor) {
  std::string peer = "udp:127.0.0.1:161";
  std::string community = "Vantor57";
  std::string user;
  auto session = [&] {
    netsnmp_session s{};
    s.peername = peer.data();
    s.community = reinterpret_cast<u_char*>(community.data());
    s.community_len = community.size();
    s.securityName = user.empty() ? nullptr : user.data();
    s.securityNameLen = user.size();
    s.version = SNMP_VERSION_2c;
    s.timeout = 10000000;
    s.retries = 1;
    return s;
  };
  const std::string base = AgentOf(session());
  // The same values in other storage are the same agent.
  std::string peerCopy = peer;
  netsnmp_session copy = session();
  copy.peername = peerCopy.data();
  EXPECT_EQ(AgentOf(copy), base);

  struct Case {
    const char* name;
    std::function<void(netsnmp_session&)> change;
  };
  std::string other = "udp:127.0.0.1:162";
  std::string otherCommunity = "Vantor5";
  std::string shifted = "7";
  const Case cases[] = {
      {"peer", [&](netsnmp_session& s) { s.peername = other.data(); }},
      {"community", [&](netsnmp_session& s) { s.community_len = 7; }},
      {"user", [&](netsnmp_session& s) {
         s.securityName = shifted.data();
         s.securityNameLen = 1;
       }},
      {"community's last byte as the user", [&](netsnmp_session& s) {
         s.community = reinterpret_cast<u_char*>(otherCommunity.data());
         s.community_len = otherCommunity.size();
         s.securityName = shifted.data();
         s.securityNameLen = 1;
       }},
      {"version", [](netsnmp_session& s) { s.version = SNMP_VERSION_3; }},
      {"timeout", [](netsnmp_session& s) { s.timeout = 300000; }},
      {"retries", [](netsnmp_session& s) { s.retries = 0; }},
      {"no peer", [](netsnmp_session& s) { s.peername = nullptr; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    netsnmp_session changed = session();
    c.change(changed);
    EXPECT_NE(AgentOf(changed), base);
  }
}

TEST(BulkSize, EachChangeHasItsLine) {
  const std::string peer = "udp:127.0.0.1:161";
  EXPECT_EQ(SizeChangeLine({SizeChange::Cause::kTooBig, 12}, peer),
            "feedercabinet: SNMP tooBig from udp:127.0.0.1:161, max-repetitions lowered to 12\n");
  EXPECT_EQ(SizeChangeLine({SizeChange::Cause::kTimeout, 50}, peer),
            "feedercabinet: SNMP timeout from udp:127.0.0.1:161, max-repetitions lowered to 50\n");
  EXPECT_EQ(SizeChangeLine({SizeChange::Cause::kClean, 100}, peer),
            "feedercabinet: SNMP clean cycles from udp:127.0.0.1:161, max-repetitions raised to "
            "100\n");
}

}  // namespace
}  // namespace fc
