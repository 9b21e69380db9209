/*
 * Runs whole passes on a test device and on OpenFeederCabinet, with a RoundObserver recording the
 * host calls. A pass starts from RoundDone, CommitSample or LoadFromCache, sends the record,
 * resets, checks signals under mutex_ when b_mode_ is 1 or 5, hands the collected ruleValues_ to
 * the batch check and saves the history. The tests pin that order, the lock state at each call,
 * the bytes handed out, and what remains on the device when a host call throws. What a failed pass
 * leaves in ruleValues_ goes out with the next one.
 */
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <gtest/gtest.h>

#include "host/ttime.h"
#include "support/output_capture.h"
#include "support/round_observer.h"
#include "support/round_records.h"
#include "support/round_test_device.h"

namespace {

using fc_test::CoutCapture;
using round_test::HeldElsewhere;
using round_test::OpenFeederCabinet;
using round_test::PatternRecord;
using round_test::RoundObserver;
using round_test::RoundTestDevice;
using Names = std::vector<std::string>;

// Host calls of a pass that evaluates no signal: the frame that stays the same in all modes.
const Names kBarePass = {"SendSP", "Reset", "DoBatchCheckThreshold", "SaveDeviceHistory"};

// Only the periodic criterion is on. The last report time and period keep their defaults, and the
// tests count on those making a report due at the current time.
SMDVDevice::BAOSetting AlwaysReport() {
  SMDVDevice::BAOSetting s;
  s.periodicEnabled = true;
  return s;
}

// Two signals in every table, values for both.
void FillTables(RoundTestDevice& device) {
  device.aiSignalIdMap_["a"] = {"000000000a", "A"};
  device.aiSignalIdMap_["b"] = {"000000000b", "B"};
  device.baoSettings_["000000000a"] = AlwaysReport();
  device.baoSettings_["000000000b"] = AlwaysReport();
  // The threshold tables hold "a" alone, so a mode 5 pass makes four CheckThresholdBool calls, one
  // per table, and none for "b". A mode 1 pass goes by aiSignalIdMap_ instead and checks both
  // signals.
  for (auto* table : {&device.upThresholdMap_, &device.up2ThresholdMap_,
                      &device.lowThresholdMap_, &device.low2ThresholdMap_}) {
    (*table)["a"] = {"A00", 50.0f, 45.0f, false, 1};
  }
  Json::Value values;
  values["a"] = 1.0;
  values["b"] = 2.0;
  device.Stage(values);
}

// The expected lists mix console output with host calls, because the rvSize line has to appear
// after the signal checks and before the batch check.
TEST(RoundPipeline, HostCallsOfAPassInOrderWithTheLockOnlyAroundTheChecks) {
  struct Case {
    int mode;
    Names timeline;
    int genJsonCalls;
  };
  const std::vector<Case> cases = {
      {1,
       {"SendSP", "Reset", "CheckThreshold", "CheckAOReport", "CheckThreshold", "CheckAOReport",
        "out:rvSize is 2\n", "DoBatchCheckThreshold", "SaveDeviceHistory"},
       1},
      {5,
       {"SendSP", "Reset", "CheckThresholdBool", "CheckThresholdBool", "CheckThresholdBool",
        "CheckThresholdBool", "out:rvSize is 2\n", "DoBatchCheckThreshold", "SaveDeviceHistory"},
       1},
      {3, {"SendSP", "Reset", "out:rvSize is 2\n", "DoBatchCheckThreshold", "SaveDeviceHistory"}, 0},
      {0, {"SendSP", "Reset", "out:rvSize is 2\n", "DoBatchCheckThreshold", "SaveDeviceHistory"}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("mode " + std::to_string(c.mode));
    RoundTestDevice device;
    auto observer = std::make_shared<RoundObserver>();
    device.SetObserver(observer);
    device.b_mode_ = c.mode;
    FillTables(device);
    device.StageRuleValues({{"r1", 1.0f, false}, {"r2", 2.0f, false}});
    // In modes 3 and 0 GenJson is not called, so the staged rule values do not reach the list.
    // They are put there directly to have the batch check get two values in every mode.
    if (c.mode != 1 && c.mode != 5) device.ruleValues_ = {{"r1", 1.0f, false}, {"r2", 2.0f, false}};

    Names timeline;
    Names lockedDuring;
    CoutCapture tap;
    // Output is drained before the call's name is added, so text printed between two calls lands
    // between them in the timeline. The lock is probed at the same moment. The callback refers to
    // locals of this iteration and must not outlive them.
    observer->onCall = [&](const HostCall& call) {
      const std::string out = tap.Take();
      if (!out.empty()) timeline.push_back("out:" + out);
      timeline.push_back(call.name);
      if (HeldElsewhere(device.mutex_)) lockedDuring.push_back(call.name);
    };
    device.RoundDone();
    const std::string rest = tap.Take();
    if (!rest.empty()) timeline.push_back("out:" + rest);

    EXPECT_EQ(timeline, c.timeline);
    EXPECT_EQ(device.GenJsonCalls(), c.genJsonCalls);
    Names checks;
    for (const auto& name : c.timeline) {
      // rfind with position 0 is a prefix test. DoBatchCheckThreshold contains "Check" but does
      // not start with it, so it must run without the lock.
      if (name.rfind("Check", 0) == 0) checks.push_back(name);
    }
    EXPECT_EQ(lockedDuring, checks);
    EXPECT_FALSE(HeldElsewhere(device.mutex_));

    const auto calls = observer->Calls();
    ASSERT_FALSE(calls.empty());
    const HostCall& send = calls.front();
    EXPECT_EQ(send.args["channel"].asInt(), 0);
    EXPECT_EQ(send.args["length"].asUInt(), 739u);
    EXPECT_FALSE(send.args["force"].asBool());
    EXPECT_EQ(send.bytes.size(), 739u);
    const HostCall& save = calls.back();
    EXPECT_EQ(save.args["length"].asUInt(), 739u);
    // The history gets the same bytes that were sent, so the record must not change between the
    // first and the last call of a pass.
    EXPECT_EQ(save.bytes, send.bytes);
    EXPECT_EQ(device.dataStatus_, 1);
    EXPECT_TRUE(device.dataReady_);
    EXPECT_TRUE(device.ruleValues_.empty());
  }
}

TEST(RoundPipeline, ThisDeviceEvaluatesNoSignalButPublishesBatchChecksAndSaves) {
  for (int mode : {1, 5, 3, 0}) {
    for (bool fromCache : {true, false}) {
      SCOPED_TRACE("mode " + std::to_string(mode) + (fromCache ? " cache load" : " commit"));
      OpenFeederCabinet device;
      auto observer = std::make_shared<RoundObserver>();
      device.SetObserver(observer);
      device.b_mode_ = mode;
      device.aiSignalIdMap_["a"] = {"000000000a", "A"};
      device.baoSettings_["000000000a"] = AlwaysReport();
      // Any ordinary number is above -1e30 and below 1e30, so evaluating "a" even once would set
      // both flags. Together with the bare call list this shows that no signal was looked at.
      device.upThresholdMap_["a"] = {"A001", -1e30f, -1e30f, false, 1};
      device.lowThresholdMap_["a"] = {"A003", 1e30f, 1e30f, false, 1};
      const feedercabinet_Data_t image = PatternRecord(9, 1.0f);
      if (fromCache) {
        ASSERT_TRUE(device.LoadFromCache(reinterpret_cast<const unsigned char*>(&image), 739));
      } else {
        device.CommitSample(image, boost::posix_time::second_clock::local_time());
      }
      EXPECT_EQ(observer->Names(), kBarePass);
      EXPECT_TRUE(device.jsonData_.isNull());
      EXPECT_FALSE(std::get<3>(device.upThresholdMap_["a"]));
      EXPECT_FALSE(std::get<3>(device.lowThresholdMap_["a"]));
      EXPECT_EQ(device.baoSettings_.size(), 1u);
    }
  }
}

// The batch result replaces whatever checkResult_ held, so the stale true set below must vanish
// for an empty list. The hook can still raise it afterwards: {false, false} with a raising hook
// ends as true.
TEST(RoundPipeline, CheckResultEndsAsTheBatchResultOrTheHook) {
  struct Case {
    std::vector<bool> alarms;
    bool hookRaises;
    bool expected;
  };
  const std::vector<Case> cases = {
      {{}, false, false},          {{false}, false, false}, {{false, true, false}, false, true},
      {{true}, false, true},       {{}, true, true},        {{false, false}, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.alarms.size()) + " values, hook " + std::to_string(c.hookRaises));
    RoundTestDevice device;
    auto observer = std::make_shared<RoundObserver>();
    device.SetObserver(observer);
    // Mode 3 makes no signal checks, so a pass has exactly four host calls and index 2 is the
    // batch check.
    device.b_mode_ = 3;
    device.checkResult_ = true;  // left over from an earlier pass
    device.RaiseInHook(c.hookRaises);
    for (bool alarm : c.alarms) device.ruleValues_.push_back({"id", 1.0f, alarm});
    std::string out;
    {
      CoutCapture tap;
      device.RoundDone();
      out = tap.Take();
    }
    EXPECT_EQ(out, "rvSize is " + std::to_string(c.alarms.size()) + "\n");
    EXPECT_EQ(device.checkResult_, c.expected);
    EXPECT_TRUE(device.ruleValues_.empty());
    const auto calls = observer->Calls();
    ASSERT_EQ(calls.size(), 4u);
    const Json::Value& batch = calls[2].args;
    EXPECT_EQ(batch["values"].size(), c.alarms.size());
    if (!c.hookRaises) {
      EXPECT_EQ(device.checkResult_, batch["result"].asBool());
    }
  }
}

// An exception from the host has to reach the caller of LoadFromCache or CommitSample, with both
// mutexes released on the way out. No later host call of that pass may happen, so the history is
// not saved.
TEST(RoundPipeline, FailingHostCallPropagatesWithLocksFreeAndStopsThePass) {
  struct Case {
    int mode;
    const char* failing;
    bool fromCache;
    Names seen;  // through the failing call
  };
  const std::vector<Case> cases = {
      {1, "CheckThreshold", true, {"SendSP", "Reset", "CheckThreshold"}},
      {1, "CheckAOReport", false, {"SendSP", "Reset", "CheckThreshold", "CheckAOReport"}},
      {5, "CheckThresholdBool", true, {"SendSP", "Reset", "CheckThresholdBool"}},
      {5, "CheckThresholdBool", false, {"SendSP", "Reset", "CheckThresholdBool"}},
      {5, "SendSP", true, {"SendSP"}},
      {5, "DoBatchCheckThreshold", false,
       {"SendSP", "Reset", "CheckThresholdBool", "CheckThresholdBool", "CheckThresholdBool",
        "CheckThresholdBool", "DoBatchCheckThreshold"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.failing) + " in mode " + std::to_string(c.mode) +
                 (c.fromCache ? " cache load" : " commit"));
    RoundTestDevice device;
    auto observer = std::make_shared<RoundObserver>();
    device.SetObserver(observer);
    device.b_mode_ = c.mode;
    FillTables(device);
    Json::Value raising;
    raising["a"] = 60.0;
    raising["b"] = 60.0;
    device.Stage(raising);
    device.ruleValues_ = {{"old", 1.0f, false}};
    device.StageRuleValues({{"new", 1.0f, false}});
    observer->ThrowOnNext(c.failing);
    const feedercabinet_Data_t image = PatternRecord(1, 2.0f);
    if (c.fromCache) {
      EXPECT_THROW(device.LoadFromCache(reinterpret_cast<const unsigned char*>(&image), 739),
                   std::runtime_error);
    } else {
      EXPECT_THROW(device.CommitSample(image, boost::posix_time::second_clock::local_time()),
                   std::runtime_error);
    }
    EXPECT_EQ(observer->Names(), c.seen);
    EXPECT_FALSE(HeldElsewhere(device.mutex_));
    EXPECT_FALSE(HeldElsewhere(device.recordMutex_));
    EXPECT_FALSE(device.ruleValues_.empty());

    // The next pass runs whole and hands on what the failed one left.
    observer->Clear();
    // Taken before the pass, because the pass empties the list. Modes 1 and 5 bring in the staged
    // value again, hence the extra one: if "old" and "new" were left over, the batch check gets
    // three values.
    const std::size_t pending = device.ruleValues_.size() + (c.mode == 1 || c.mode == 5 ? 1 : 0);
    device.RoundDone();
    const auto calls = observer->Calls();
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls.back().name, "SaveDeviceHistory");
    EXPECT_EQ(calls[calls.size() - 2].args["values"].size(), pending);
    EXPECT_TRUE(device.ruleValues_.empty());
  }
}

// The new flag is stored before the host is told. For "a", 60 >= 50 sets the flag, then the call
// throws, so "a" stays active although the host call failed, while "b" is not reached and stays
// idle. Nothing is rolled back.
TEST(RoundPipeline, FailingThresholdCallKeepsTheFlagsAlreadyDecided) {
  RoundTestDevice device;
  auto observer = std::make_shared<RoundObserver>();
  device.SetObserver(observer);
  device.b_mode_ = 5;
  device.upThresholdMap_["a"] = {"A001", 50.0f, 45.0f, false, 1};
  device.upThresholdMap_["b"] = {"B001", 50.0f, 45.0f, false, 1};
  Json::Value values;
  values["a"] = 60.0;
  values["b"] = 60.0;
  device.Stage(values);
  observer->ThrowOnNext("CheckThresholdBool");
  EXPECT_THROW(device.RoundDone(), std::runtime_error);
  EXPECT_TRUE(std::get<3>(device.upThresholdMap_["a"]));
  EXPECT_FALSE(std::get<3>(device.upThresholdMap_["b"]));
}

TEST(RoundPipeline, CacheLoadAndCommitPublishTheRecordWithAFreshStamp) {
  using boost::posix_time::ptime;
  using boost::posix_time::second_clock;
  for (bool fromCache : {true, false}) {
    SCOPED_TRACE(fromCache ? "cache load" : "commit");
    OpenFeederCabinet device;
    auto observer = std::make_shared<RoundObserver>();
    device.SetObserver(observer);
    const feedercabinet_Data_t image = PatternRecord(0x01020304, 7.25f, 0xEE);
    const auto imageBytes = round_test::Bytes(image);
    const ptime before = second_clock::local_time();
    if (fromCache) {
      ASSERT_TRUE(device.LoadFromCache(reinterpret_cast<const unsigned char*>(&image), 739));
    } else {
      // The date handed in lies far in the past, so the range check on updateTime_ fails if the
      // commit took over the caller's time instead of the current one.
      device.CommitSample(image, ptime(boost::gregorian::date(2001, 2, 3)));
    }
    const ptime after = second_clock::local_time();

    EXPECT_EQ(observer->Names(), kBarePass);
    EXPECT_TRUE(device.dataReady_);
    EXPECT_LE(before, device.updateTime_);
    EXPECT_LE(device.updateTime_, after);
    const ttime stamp = get_ttime(device.updateTime_);
    // The first 732 bytes are kept from the image and the stamp made from updateTime_ takes the
    // rest of the 739. Whatever the image held in that tail is overwritten, for a cache load too.
    std::vector<unsigned char> expected(imageBytes.begin(), imageBytes.begin() + 732);
    expected.insert(expected.end(), stamp.begin(), stamp.end());
    const auto calls = observer->Calls();
    EXPECT_EQ(calls.front().bytes, expected);
    EXPECT_EQ(calls.back().bytes, expected);
    EXPECT_EQ(device.RecordBytes(), expected);
  }
}

// The length must match exactly, and it is checked before anything is touched: the record,
// dataReady_ and the host all stay as they were. The buffer is longer than any length tried, so
// even the 740 case names readable memory.
TEST(RoundPipeline, CacheImageOfAnyOtherLengthIsRefusedWithoutARound) {
  for (int length : {738, 740, 0, -1}) {
    SCOPED_TRACE(length);
    OpenFeederCabinet device;
    auto observer = std::make_shared<RoundObserver>();
    device.SetObserver(observer);
    const std::vector<unsigned char> image(800, 0x5A);
    const auto recordBefore = device.RecordBytes();
    EXPECT_FALSE(device.LoadFromCache(image.data(), length));
    EXPECT_TRUE(observer->Calls().empty());
    EXPECT_FALSE(device.dataReady_);
    EXPECT_EQ(device.RecordBytes(), recordBefore);
  }
}

}  // namespace
