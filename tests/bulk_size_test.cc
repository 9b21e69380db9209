// The bulk size a walk learns from tooBig answers, time-outs (with what the
// agent answered meanwhile), probes and clean cycles, as scripts of events
// with the size and the change after each.
#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include "snmp/agent_answers.h"
#include "snmp/bulk_size.h"

namespace fc {
namespace {

// Each event stands for one call on BulkSize, made by the switch in Play. The Refused variants
// make the same call as their plain counterparts but expect false, and kGenErr feeds RetrySmaller
// an error other than tooBig, which must leave the size alone.
enum class Ev {
  kBegin, kTooBig, kTooBigRefused, kGenErr, kProbe, kProbeRefused, kAnswered, kTimedOut, kClean,
  kFailed
};

// An aggregate filled by position, so the order of the fields matters: a script that sets only the
// shape still has to write "" and {} for the two fields before it.
struct Step {
  Ev ev;
  int minute;       // when it happens
  // For kBegin this is also what Begin must return, the size the cycle starts with.
  long size;        // Size() after it
  const char* change = "";  // "tooBig 12", "timeout 50", "clean 50", "recovered 50"; "" for none
  // For kClean and kFailed: the sizes the agent answered since the wait of
  // the cycle's first timed-out request began.
  std::vector<long> meanwhile = {};
  // Non-repeaters first, then the configured max-repetitions, which is the ceiling for growth.
  RequestShape shape = {0, 100};  // for kBegin
  const char* agent = "p";        // for kBegin
};

// Turns a change into text, so that a step can expect "no change" as plain "" and a mismatch
// prints readably.
std::string Brief(const std::optional<SizeChange>& change) {
  if (!change) return "";
  const char* cause = change->cause == SizeChange::Cause::kTooBig    ? "tooBig "
                      : change->cause == SizeChange::Cause::kTimeout ? "timeout "
                      : change->cause == SizeChange::Cause::kClean   ? "clean "
                                                                     : "recovered ";
  return cause + std::to_string(change->size);
}

// Runs the steps against a policy owned by the caller, so a second call goes on with what the
// first one taught it. Size and change are checked after each step, and the EXPECT macros let the
// rest of the script run on after a mismatch.
void Play(BulkSize& policy, const std::vector<Step>& steps) {
  // Time is counted from the clock's epoch and moved by the script alone, so a thirty-minute wait
  // costs nothing and gives the same result on each run.
  const BulkSize::Time start{};
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const Step& step = steps[i];
    SCOPED_TRACE("step " + std::to_string(i));
    const BulkSize::Time now = start + std::chrono::minutes(step.minute);
    // Only Answered, EndClean and EndFailed can fill this in. A step for one of the other events
    // must therefore leave its change at "".
    std::optional<SizeChange> change;
    switch (step.ev) {
      case Ev::kBegin:
        EXPECT_EQ(policy.Begin(step.shape, step.agent), step.size);
        break;
      case Ev::kTooBig:
        // The smaller size is in force at once, but the change is not reported here: it comes with
        // the first answer at the new size.
        EXPECT_TRUE(policy.RetrySmaller(SNMP_ERR_TOOBIG, now));
        break;
      case Ev::kTooBigRefused:
        EXPECT_FALSE(policy.RetrySmaller(SNMP_ERR_TOOBIG, now));
        break;
      case Ev::kGenErr:
        EXPECT_FALSE(policy.RetrySmaller(SNMP_ERR_GENERR, now));
        break;
      case Ev::kProbe:
        EXPECT_TRUE(policy.Probe(now));
        // While the probe is out, Size() is 1. Both an answer and a time-out end the probe and
        // bring the former size back.
        EXPECT_TRUE(policy.Probing());
        break;
      case Ev::kProbeRefused:
        EXPECT_FALSE(policy.Probe(now));
        break;
      case Ev::kAnswered:
        change = policy.Answered();
        EXPECT_FALSE(policy.Probing());
        break;
      case Ev::kTimedOut:
        // A time-out gives no verdict by itself. The policy judges it at the end of the cycle,
        // when the sizes answered meanwhile are known.
        policy.TimedOut(now);
        EXPECT_FALSE(policy.Probing());
        break;
      case Ev::kClean:
        change = policy.EndClean(now, step.meanwhile);
        break;
      case Ev::kFailed:
        change = policy.EndFailed(now, step.meanwhile);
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
    // The shape and agent are left at their defaults, {0, 100} and "p", so these cycles suit only
    // scripts configured at 100. With another shape, Begin would see changed settings and drop
    // what was learned, which is why the scripts at 24 write their cycles out.
    steps.push_back({Ev::kBegin, at + i, size});
    steps.push_back({Ev::kAnswered, at + i, size});
    // `after` counts only together with a change. CleanCycles(3, 12, 1, "clean 24", 24) gives
    // cycles at minutes 1, 2 and 3; the size stays 12 until the kClean of minute 3, which expects
    // 24.
    steps.push_back({Ev::kClean, at + i, last && *change ? after : size, last ? change : ""});
  }
  return steps;
}

// A cycle at `size` from minute `at` whose request times out with
// `meanwhile` answered, leaving `after` and `change`.
std::vector<Step> TimedOutCycle(long size, int at, std::vector<long> meanwhile, long after,
                                const char* change = "") {
  // The time-out itself leaves the size as it was; only the kFailed step, which brings
  // `meanwhile`, may lower it. No probe is sent in this cycle.
  return {{Ev::kBegin, at, size},
          {Ev::kTimedOut, at, size},
          {Ev::kFailed, at, after, change, std::move(meanwhile)}};
}

// Strings together hand-written steps and the helpers' cycles. The minutes are taken as given, so
// the parts have to be listed in order of time.
std::vector<Step> Join(std::vector<std::vector<Step>> parts) {
  std::vector<Step> all;
  for (const std::vector<Step>& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

struct Script {
  const char* name;
  std::vector<Step> steps;
};

// Each script gets a policy of its own, so nothing learned in one carries over to the next.
void PlayEach(const std::vector<Script>& scripts) {
  for (const Script& script : scripts) {
    SCOPED_TRACE(script.name);
    BulkSize policy;
    Play(policy, script.steps);
  }
}

// Halving rounds down (100, 50, 25, 12), while growth doubles and stops at the configured size:
// 12, 24, 48, 96, then 100 instead of 192. Each step up takes three clean cycles in a row. A
// halved size is learned only once it is answered: the walk refused at 1 starts its next cycle at
// 2 again.
TEST(BulkSize, TooBigHalvesAtOnceAndGrowsBackSlowly) {
  // The last two scripts put the interruption where the third clean cycle would have been. Had the
  // cycle at minute 3 counted, or merely paused the count, the size would go up sooner than the
  // scripts expect.
  PlayEach({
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
       {{Ev::kBegin, 0, 2, "", {}, {0, 2}},
        {Ev::kTooBig, 0, 1},
        {Ev::kTooBigRefused, 0, 1},
        {Ev::kFailed, 0, 1},
        {Ev::kBegin, 1, 2, "", {}, {0, 2}}}},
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
             CleanCycles(2, 50, 4), TimedOutCycle(50, 6, {}, 50),
             CleanCycles(3, 50, 7, "clean 100", 100)})},
      {"a cycle that met tooBig is not a clean one",
       Join({{{Ev::kBegin, 0, 100}, {Ev::kTooBig, 0, 50}, {Ev::kAnswered, 0, 50, "tooBig 50"},
              {Ev::kClean, 0, 50}},
             CleanCycles(2, 50, 1),
             {{Ev::kBegin, 3, 50}, {Ev::kTooBig, 3, 25}, {Ev::kAnswered, 3, 25, "tooBig 25"},
              {Ev::kClean, 3, 25}},
             CleanCycles(2, 25, 4), CleanCycles(1, 25, 6, "clean 50", 50)})},
  });
}

// The verdict depends on the sizes answered since the wait began. None, or one at least as large
// as the size that timed out, changes nothing. If all were smaller, the new size is the larger of
// half the size and the largest one answered: {3, 12} at 50 gives 25, and {10, 80, 99} at 100
// gives 99.
TEST(BulkSize, ATimeoutBlamesTheSizeOnlyWhenSmallerRequestsAloneWereAnswered) {
  // In the last script the time-out judged is the one at 50 that led to the probe. Half of 50 is
  // 25, where tooBig has already put the size, so there is no change; judging the later time-out
  // at 25 would have given 12.
  PlayEach({
      {"nothing answered meanwhile (an outage): nothing changes, however often",
       Join({TimedOutCycle(100, 0, {}, 100), TimedOutCycle(100, 1, {}, 100),
             TimedOutCycle(100, 2, {}, 100), TimedOutCycle(100, 3, {}, 100),
             CleanCycles(1, 100, 4)})},
      {"an outage during a run of tooBig: the next cycle starts where the last one did",
       Join({{{Ev::kBegin, 0, 100}, {Ev::kTooBig, 0, 50}, {Ev::kTimedOut, 0, 50},
              {Ev::kFailed, 0, 50}},
             CleanCycles(1, 100, 1)})},
      {"requests as large answered meanwhile (an overload): nothing changes",
       Join({TimedOutCycle(100, 0, {1, 50, 100}, 100), TimedOutCycle(100, 1, {200}, 100),
             CleanCycles(1, 100, 2)})},
      {"smaller requests alone answered meanwhile: half the size",
       Join({TimedOutCycle(100, 0, {1}, 50, "timeout 50"),
             TimedOutCycle(50, 1, {3, 12}, 25, "timeout 25")})},
      {"... or the largest smaller size that answered when that is more",
       TimedOutCycle(100, 0, {10, 80, 99}, 99, "timeout 99")},
      {"a time-out at 1 blames nothing",
       {{Ev::kBegin, 0, 1, "", {}, {0, 1}}, {Ev::kTimedOut, 0, 1}, {Ev::kFailed, 0, 1, "", {1}}}},
      {"a time-out during a run of tooBig halves the size it was asked at",
       {{Ev::kBegin, 0, 100}, {Ev::kTooBig, 0, 50}, {Ev::kTimedOut, 0, 50},
        {Ev::kFailed, 0, 25, "timeout 25", {1}}}},
      {"the cycle's first time-out is the one judged",
       {{Ev::kBegin, 0, 100}, {Ev::kTooBig, 0, 50}, {Ev::kAnswered, 0, 50, "tooBig 50"},
        {Ev::kProbe, 0, 1}, {Ev::kAnswered, 0, 50}, {Ev::kTooBig, 0, 25},
        {Ev::kAnswered, 0, 25, "tooBig 25"}, {Ev::kTimedOut, 0, 25},
        {Ev::kFailed, 0, 25, "", {1}}}},
  });
}

// A probe asks for 1 in place of the size that timed out, and its answer alone settles nothing.
// The size is lowered at the end of the cycle, even of one that ended clean, provided the full
// size was asked again after the probe.
TEST(BulkSize, TheCyclesFirstTimedOutTryIsRetriedAsAProbeOfOne) {
  // An answer to a probe does not confirm a size halved by tooBig either: in the script within a
  // run of tooBig, "tooBig 50" comes with the second answer, the first one given at 50. At size 1
  // the probe is refused, since nothing smaller could be asked.
  PlayEach({
      {"answered: the walk goes on at the size, and the cycle's end judges",
       {{Ev::kBegin, 0, 100},
        {Ev::kProbe, 0, 1},
        {Ev::kAnswered, 0, 100},
        {Ev::kAnswered, 0, 100},
        {Ev::kClean, 0, 50, "timeout 50", {1}},
        {Ev::kBegin, 1, 50}}},
      {"the probe's answer ends the walk: the size was not asked again, nothing changes",
       {{Ev::kBegin, 0, 100},
        {Ev::kProbe, 0, 1},
        {Ev::kAnswered, 0, 100},
        {Ev::kClean, 0, 100, "", {1}},
        {Ev::kBegin, 1, 100}}},
      {"answered beside answers as large: nothing changes, nor is the cycle a clean one",
       Join({{{Ev::kBegin, 0, 100},
              {Ev::kTooBig, 0, 50},
              {Ev::kAnswered, 0, 50, "tooBig 50"},
              {Ev::kClean, 0, 50}},
             CleanCycles(2, 50, 1),
             {{Ev::kBegin, 3, 50},
              {Ev::kProbe, 3, 1},
              {Ev::kAnswered, 3, 50},
              {Ev::kClean, 3, 50, "", {1, 50}}},
             CleanCycles(3, 50, 4, "clean 100", 100)})},
      {"one probe a cycle; the next timed-out try is sent again",
       {{Ev::kBegin, 0, 100},
        {Ev::kProbe, 0, 1},
        {Ev::kAnswered, 0, 100},
        {Ev::kProbeRefused, 0, 100},
        {Ev::kTimedOut, 0, 100},
        {Ev::kFailed, 0, 50, "timeout 50", {1}},
        {Ev::kBegin, 1, 50},
        {Ev::kProbe, 1, 1}}},
      {"timed out too, with nothing answered: nothing changes",
       {{Ev::kBegin, 0, 100},
        {Ev::kProbe, 0, 1},
        {Ev::kTimedOut, 0, 100},
        {Ev::kFailed, 0, 100},
        {Ev::kBegin, 1, 100}}},
      {"within a run of tooBig: back to that run's size",
       {{Ev::kBegin, 0, 100},
        {Ev::kTooBig, 0, 50},
        {Ev::kProbe, 0, 1},
        {Ev::kAnswered, 0, 50},
        {Ev::kAnswered, 0, 50, "tooBig 50"},
        {Ev::kClean, 0, 50, "", {1, 50}}}},
      {"none at 1", {{Ev::kBegin, 0, 1, "", {}, {0, 1}}, {Ev::kProbeRefused, 0, 1}}},
  });
}

// SuspectSince tells the caller from when to collect the agent's answers. It is empty until a
// request of the cycle times out, and then holds the time handed in with that first time-out.
TEST(BulkSize, TheWaitJudgedIsThatOfTheCyclesFirstTimeout) {
  BulkSize policy;
  const BulkSize::Time t0{};
  const auto at = [t0](int seconds) { return t0 + std::chrono::seconds(seconds); };
  policy.Begin({0, 100}, "p");
  EXPECT_FALSE(policy.SuspectSince());
  // A probe is itself the sign of a timed-out try, so it sets the time just as TimedOut does at
  // the end of this test.
  ASSERT_TRUE(policy.Probe(at(1)));
  EXPECT_EQ(policy.SuspectSince(), at(1));
  policy.Answered();
  // A later time-out must not move the start. The answer to the probe came before it and would
  // otherwise fall outside the period judged.
  policy.TimedOut(at(5));
  EXPECT_EQ(policy.SuspectSince(), at(1));
  // Ending the cycle clears the time, so the caller has to read SuspectSince before it calls
  // EndFailed or EndClean.
  policy.EndFailed(at(6), {});
  EXPECT_FALSE(policy.SuspectSince());
  policy.Begin({0, 100}, "p");
  EXPECT_FALSE(policy.SuspectSince());
  policy.TimedOut(at(7));
  EXPECT_EQ(policy.SuspectSince(), at(7));
}

// A size lowered by time-outs returns in one jump, 25 to 100, not in doublings after three clean
// cycles each. The jump ends at the size in use before the first blamed time-out; what tooBig took
// away has to be regained by the slow way.
TEST(BulkSize, OneCleanCycleBringsATimedOutSizeBack) {
  PlayEach({
      {"lowered twice, back to the configured size with the first clean cycle",
       Join({TimedOutCycle(100, 0, {1}, 50, "timeout 50"),
             TimedOutCycle(50, 1, {1}, 25, "timeout 25"),
             CleanCycles(1, 25, 2, "recovered 100", 100), CleanCycles(3, 100, 3)})},
      {"an outage puts it off until the agent answers again",
       Join({TimedOutCycle(100, 0, {1}, 50, "timeout 50"), TimedOutCycle(50, 1, {}, 50),
             TimedOutCycle(50, 2, {}, 50), CleanCycles(1, 50, 3, "recovered 100", 100)})},
      {"back to where tooBig left it, not past",
       Join({{{Ev::kBegin, 0, 100}, {Ev::kTooBig, 0, 50}, {Ev::kAnswered, 0, 50, "tooBig 50"},
              {Ev::kClean, 0, 50}},
             TimedOutCycle(50, 1, {1}, 25, "timeout 25"),
             CleanCycles(1, 25, 2, "recovered 50", 50),
             CleanCycles(3, 50, 3, "clean 100", 100)})},
      {"a time-out within a run of tooBig: back to the size it was asked at",
       Join({{{Ev::kBegin, 0, 100}, {Ev::kTooBig, 0, 50}, {Ev::kTimedOut, 0, 50},
              {Ev::kFailed, 0, 25, "timeout 25", {1}}},
             CleanCycles(1, 25, 1, "recovered 50", 50)})},
  });
}

// A size is barred while two failures at it lie within the last thirty minutes, whether they were
// blamed time-outs or tooBig answers. With failures at minutes 0 and 4, the first one drops out at
// minute 30 exactly, which leaves one and lifts the bar.
TEST(BulkSize, ASizeThatFailedTwiceIsNotReturnedToForThirtyMinutes) {
  // Clean cycles under a bar are not lost: at minute 30 a single one is enough to raise the size.
  // The bar holds for a size and not for growth as such, so with 100 barred the policy still goes
  // from 25 to 50 and then stays there.
  PlayEach({
      {"two blamed time-outs at 100, at minutes 0 and 4: back to 100 at minute 30, not 29",
       Join({TimedOutCycle(100, 0, {1}, 50, "timeout 50"),
             CleanCycles(1, 50, 1, "recovered 100", 100),
             TimedOutCycle(100, 4, {1}, 50, "timeout 50"),
             CleanCycles(20, 50, 5), CleanCycles(1, 50, 29),
             CleanCycles(1, 50, 30, "recovered 100", 100)})},
      {"barred at the top, back up to the largest step below",
       Join({TimedOutCycle(100, 0, {1}, 50, "timeout 50"),
             CleanCycles(1, 50, 1, "recovered 100", 100),
             TimedOutCycle(100, 2, {1}, 50, "timeout 50"),
             TimedOutCycle(50, 3, {1}, 25, "timeout 25"),
             CleanCycles(1, 25, 4, "recovered 50", 50), CleanCycles(3, 50, 5)})},
      {"two tooBig answers at 24 keep the size at 12",
       Join({{{Ev::kBegin, 0, 24, "", {}, {0, 24}}, {Ev::kTooBig, 0, 12},
              {Ev::kAnswered, 0, 12, "tooBig 12"}, {Ev::kClean, 0, 12}},
             {{Ev::kBegin, 1, 12, "", {}, {0, 24}}, {Ev::kAnswered, 1, 12}, {Ev::kClean, 1, 12},
              {Ev::kBegin, 2, 12, "", {}, {0, 24}}, {Ev::kAnswered, 2, 12}, {Ev::kClean, 2, 12},
              {Ev::kBegin, 3, 12, "", {}, {0, 24}}, {Ev::kAnswered, 3, 12},
              {Ev::kClean, 3, 24, "clean 24"},
              {Ev::kBegin, 4, 24, "", {}, {0, 24}}, {Ev::kTooBig, 4, 12},
              {Ev::kAnswered, 4, 12, "tooBig 12"}, {Ev::kClean, 4, 12}},
             {{Ev::kBegin, 5, 12, "", {}, {0, 24}}, {Ev::kAnswered, 5, 12}, {Ev::kClean, 5, 12},
              {Ev::kBegin, 6, 12, "", {}, {0, 24}}, {Ev::kAnswered, 6, 12}, {Ev::kClean, 6, 12},
              {Ev::kBegin, 7, 12, "", {}, {0, 24}}, {Ev::kAnswered, 7, 12}, {Ev::kClean, 7, 12},
              {Ev::kBegin, 29, 12, "", {}, {0, 24}}, {Ev::kAnswered, 29, 12},
              {Ev::kClean, 29, 12},
              {Ev::kBegin, 30, 12, "", {}, {0, 24}}, {Ev::kAnswered, 30, 12},
              {Ev::kClean, 30, 24, "clean 24"}}})},
      {"a size above the next step that failed twice does not stop that step",
       Join({TimedOutCycle(100, 0, {1}, 50, "timeout 50"),
             CleanCycles(1, 50, 1, "recovered 100", 100),
             TimedOutCycle(100, 4, {1}, 50, "timeout 50"),
             {{Ev::kBegin, 5, 50}, {Ev::kTooBig, 5, 25}, {Ev::kAnswered, 5, 25, "tooBig 25"},
              {Ev::kClean, 5, 25}},
             CleanCycles(3, 25, 6, "clean 50", 50), CleanCycles(5, 50, 9)})},
      {"time-outs that an outage or an overload explains bar nothing",
       Join({TimedOutCycle(100, 0, {}, 100), TimedOutCycle(100, 1, {100}, 100),
             TimedOutCycle(100, 2, {}, 100), TimedOutCycle(100, 3, {1}, 50, "timeout 50"),
             CleanCycles(1, 50, 4, "recovered 100", 100)})},
  });
}

TEST(BulkSize, AChangedShapeOrAgentDropsEverythingLearned) {
  // Lowered to 50 with 100 failed twice, then each change starts afresh:
  // the configured size, and growth back to it is no longer barred.
  const std::vector<Step> barred =
      Join({TimedOutCycle(100, 0, {1}, 50, "timeout 50"),
            CleanCycles(1, 50, 1, "recovered 100", 100),
            TimedOutCycle(100, 4, {1}, 50, "timeout 50"), CleanCycles(3, 50, 5)});
  // `size` is what the first Begin with the changed settings must return: the configured size and
  // not the learned 50.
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
  // Both Play calls after the first go to the same policy, since the point is what it still knows
  // of the barred script.
  for (const Change& c : changes) {
    SCOPED_TRACE(c.name);
    BulkSize policy;
    Play(policy, barred);
    // Minute 8 is well inside the thirty minutes, so without the fresh start 100 would still be
    // barred.
    Play(policy, {{Ev::kBegin, 8, c.size, "", {}, c.shape, c.agent},
                  {Ev::kAnswered, 8, c.size},
                  {Ev::kClean, 8, c.size}});
    // The helpers use the default shape and agent again, so this is a second change, back to the
    // first settings. What was learned under them must not return: with the failures of minutes 0
    // and 4 still on record, the recovery to 100 at minute 10 would be barred.
    Play(policy, Join({TimedOutCycle(100, 9, {1}, 50, "timeout 50"),
                       CleanCycles(1, 50, 10, "recovered 100", 100)}));
  }
}

// With one non-repeater the policy adapts nothing: tooBig is not retried smaller, no probe is
// sent, and no change is reported.
TEST(BulkSize, TheDefaultShapeKeepsTheConfiguredSizeWhateverHappens) {
  std::vector<Step> steps;
  for (int minute = 0; minute < 5; ++minute) {
    // The kFailed and kClean steps carry {1}, which in the bulk shape would put the blame on the
    // size. The last kClean follows without a kBegin of its own, so the events are a mix of calls
    // and not a realistic cycle.
    const std::vector<Step> cycle = {
        {Ev::kBegin, minute, 100, "", {}, {1, 100}}, {Ev::kTooBigRefused, minute, 100},
        {Ev::kGenErr, minute, 100},                  {Ev::kProbeRefused, minute, 100},
        {Ev::kAnswered, minute, 100},                {Ev::kTimedOut, minute, 100},
        {Ev::kFailed, minute, 100, "", {1}},         {Ev::kClean, minute, 100, "", {1}}};
    steps.insert(steps.end(), cycle.begin(), cycle.end());
  }
  BulkSize policy;
  Play(policy, steps);
}

// Halves from the largest size down to 1 and then grows all the way back, to check that the last
// doubling is capped at kMaxRepetitions and does not run past it.
TEST(BulkSize, GrowthFromOneReachesTheLargestSizeWithoutOverflow) {
  BulkSize policy;
  const RequestShape shape{0, kMaxRepetitions};
  const BulkSize::Time now{};
  policy.Begin(shape, "p");
  // Ends when RetrySmaller refuses, which it does at size 1.
  while (policy.RetrySmaller(SNMP_ERR_TOOBIG, now)) {
  }
  ASSERT_EQ(policy.Size(), 1);
  // The answer makes 1 the learned size. Without it the next Begin would start from
  // kMaxRepetitions again and there would be nothing to grow.
  ASSERT_TRUE(policy.Answered());
  policy.EndClean(now, {});
  std::vector<long> raised;
  // Each halving failed once only, so nothing bars the way back.
  for (int cycle = 0; cycle < 200 && policy.Size() < kMaxRepetitions; ++cycle) {
    policy.Begin(shape, "p");
    policy.Answered();
    if (const auto change = policy.EndClean(now + std::chrono::minutes(1), {})) {
      raised.push_back(change->size);
    }
  }
  // The raises are the powers of two from 2 to 1073741824, thirty of them, and then one more to
  // the maximum, where a plain doubling would give 2147483648.
  ASSERT_EQ(raised.size(), 31u);
  EXPECT_EQ(raised.front(), 2);
  EXPECT_EQ(raised[29], 1073741824);
  EXPECT_EQ(raised.back(), kMaxRepetitions);
}

// AgentOf builds the key that tells whether learned sizes still apply, so a setting missing from
// it would let one session inherit what another one learned.
TEST(BulkSize, TheAgentKeyChangesWithEachSettingItHoldsFor) {
  std::string peer = "udp:127.0.0.1:161";
  std::string community = "Vantor57";
  std::string user;
  // The session holds bare pointers into the strings above and owns nothing, so those strings must
  // stay alive and unmodified while a session made here is in use.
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
  // Only the address of the peer's text differs here. A key made from pointers would change with
  // each session and nothing learned would last.
  netsnmp_session copy = session();
  copy.peername = peerCopy.data();
  EXPECT_EQ(AgentOf(copy), base);

  struct Case {
    const char* name;
    std::function<void(netsnmp_session&)> change;
  };
  // Declared outside the cases because the changed sessions point into them.
  std::string other = "udp:127.0.0.1:162";
  std::string otherCommunity = "Vantor5";
  std::string shifted = "7";
  // The community case cuts only the length from 8 to 7, so the key has to go by the length and
  // not by a terminating zero. The case after the user moves the last byte into the user name: the
  // two fields joined read the same as before, so a key that ran them together without a boundary
  // would not notice.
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
    // Built anew for each case, so that it differs from the base by that one change alone.
    netsnmp_session changed = session();
    c.change(changed);
    EXPECT_NE(AgentOf(changed), base);
  }
}

// Notes are kept per agent and per size, each with the latest time it was answered.
TEST(AgentAnswers, TellsTheSizesAnAgentAnsweredSinceATimeWithinItsBounds) {
  AgentAnswers answers;
  const AgentAnswers::Time t0{};
  const auto at = [t0](int seconds) { return t0 + std::chrono::seconds(seconds); };
  answers.Note("p", 30, at(2));
  answers.Note("p", 1, at(3));
  answers.Note("p", 30, at(1));  // told late: the later time stays
  answers.Note("q", 15, at(4));
  // The bound is inclusive. This also proves the late note harmless: had it set the time for 30
  // back to second 1, 30 would be missing here.
  EXPECT_EQ(answers.Since("p", at(2)), (std::vector<long>{30, 1}));
  EXPECT_EQ(answers.Since("p", at(3)), (std::vector<long>{1}));
  EXPECT_EQ(answers.Since("p", at(4)), std::vector<long>());
  EXPECT_EQ(answers.Since("q", at(4)), std::vector<long>{15});
  EXPECT_EQ(answers.Since("r", at(0)), std::vector<long>());

  // A size more than an agent keeps takes the place of the oldest answer.
  for (long size = 100; size < 100 + static_cast<long>(AgentAnswers::kSizes); ++size) {
    // The new sizes are answered from second 110 on, later than 30 and 1, so filling the record
    // pushes out exactly those two.
    answers.Note("p", size, at(10 + static_cast<int>(size)));
  }
  std::vector<long> kept = answers.Since("p", at(0));
  EXPECT_EQ(kept.size(), AgentAnswers::kSizes);
  EXPECT_EQ(std::count(kept.begin(), kept.end(), 30), 0);
  EXPECT_EQ(std::count(kept.begin(), kept.end(), 1), 0);

  // An agent more than the record keeps takes the place of the one that
  // answered longest ago.
  for (std::size_t i = 0; i < AgentAnswers::kAgents; ++i) {
    // These agents all answer later than "p" and "q" did, so both make room.
    answers.Note("a" + std::to_string(i), 2, at(500 + static_cast<int>(i)));
  }
  EXPECT_EQ(answers.Since("q", at(0)), std::vector<long>());
  // The oldest of the new agents is still there, which shows that the record holds all kAgents of
  // them and not one fewer.
  EXPECT_EQ(answers.Since("a0", at(0)), std::vector<long>{2});
}

// The device's own probe answer is the oldest note among 5,000 agents, so it is the first to go if
// the record is too small. Without it the time-out would look like an outage and the size would
// stay at 100.
TEST(AgentAnswers, ADevicesOwnProbeIsJudgedInAFleetOfFiveThousandAgentsAsAlone) {
  // A device whose request of 100 timed out at second 0, whose probe was
  // answered at 10 and whose request of 100 then timed out twice; while it
  // waited, the 4,999 other devices of the host, each polling an agent of
  // its own, were answered at 100 every 5 s.
  AgentAnswers answers;
  const AgentAnswers::Time t0{};
  const auto at = [t0](int ms) { return t0 + std::chrono::milliseconds(ms); };
  answers.Note("device", 1, at(10000));
  for (int round = 0; round < 4; ++round) {
    for (int i = 1; i < 5000; ++i) {
      // The last note falls at 10000 + 15000 + 4999 = 29999 ms, just before the cycle is judged at
      // 30002.
      answers.Note("agent " + std::to_string(i), 100, at(10000 + 5000 * round + i));
    }
  }
  BulkSize policy;
  policy.Begin({0, 100}, "device");
  ASSERT_TRUE(policy.Probe(at(0)));
  policy.Answered();
  policy.TimedOut(at(10001));
  // Read while the cycle is still open, since EndFailed clears the time.
  const std::vector<long> meanwhile = answers.Since("device", *policy.SuspectSince());
  // The other agents' answers at 100 must not show up here: they would pass for an overload and
  // keep the size from being lowered.
  EXPECT_EQ(meanwhile, std::vector<long>{1});
  EXPECT_EQ(Brief(policy.EndFailed(at(30002), meanwhile)), "timeout 50");
  // Agent 1 was last answered at 25001 ms, so the many notes have pushed out neither it nor the
  // device.
  EXPECT_EQ(answers.Since("agent 1", at(25000)), std::vector<long>{100});
}

// The texts are compared whole, final newline included. The tests against snmpd spell out the
// timeout and recovery lines as well, so a change of wording has to be made in both places.
TEST(BulkSize, EachChangeHasItsLine) {
  const std::string peer = "udp:127.0.0.1:161";
  EXPECT_EQ(SizeChangeLine({SizeChange::Cause::kTooBig, 12}, peer),
            "feedercabinet: SNMP tooBig from udp:127.0.0.1:161, max-repetitions lowered to 12\n");
  EXPECT_EQ(SizeChangeLine({SizeChange::Cause::kTimeout, 50}, peer),
            "feedercabinet: SNMP timeout from udp:127.0.0.1:161, max-repetitions lowered to 50\n");
  EXPECT_EQ(SizeChangeLine({SizeChange::Cause::kClean, 100}, peer),
            "feedercabinet: SNMP clean cycles from udp:127.0.0.1:161, max-repetitions raised to "
            "100\n");
  EXPECT_EQ(SizeChangeLine({SizeChange::Cause::kRecovered, 30}, peer),
            "feedercabinet: SNMP clean cycle after timeouts from udp:127.0.0.1:161, "
            "max-repetitions raised to 30\n");
}

}  // namespace
}  // namespace fc
