// A host call of the device that calls back into it on the same thread:
// each nested call either does its work or is refused at once with its
// line; none waits for itself.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "record/feedercabinet_data.h"
#include "support/device_support.h"
#include "support/output_capture.h"
#include "support/round_observer.h"
#include "support/scoped_workdir.h"

namespace {

using fc_test::ParseJson;

enum class Nested { kLoadFromCache, kInitSetting, kRefreshStatus, kRoundDone };
enum class Outcome { kRuns, kRefusedInRound, kRefusedInChecks };

const char* Name(Nested nested) {
  switch (nested) {
    case Nested::kLoadFromCache:
      return "LoadFromCache";
    case Nested::kInitSetting:
      return "InitSetting";
    case Nested::kRefreshStatus:
      return "RefreshStatus";
    case Nested::kRoundDone:
      return "RoundDone";
  }
  return "";
}

struct Case {
  const char* hostCall;  // the host call inside which the device is called
  int mode;              // 1 reaches CheckThreshold and CheckAOReport, 5 CheckThresholdBool
  Nested nested;
  Outcome outcome;
};

void PrintTo(const Case& c, std::ostream* out) {
  *out << c.hostCall << "/" << Name(c.nested);
}

constexpr float kHot = 251.0f;  // above the mode-5 limit; reported in mode 1

std::vector<unsigned char> Image(float t1c07) {
  feedercabinet_Data_t record;
  std::memset(&record, 0, sizeof(record));
  record.t1_c07 = t1c07;
  const auto* bytes = reinterpret_cast<const unsigned char*>(&record);
  return std::vector<unsigned char>(bytes, bytes + sizeof(record));
}

Json::Value Setting(int mode) {
  Json::Value setting = ParseJson(R"({"appSetting": {"signal_values": 1},
      "thresholdSetting": {"a": {"ID": "A", "SignalName": "t1_c07", "UpValue": 250,
                                 "UpReconverValue": 245, "UpAlarmLevel": 2}}})");
  setting["appSetting"]["b_mode"] = mode;
  return setting;
}

// No address: a cycle that runs returns at once, without traffic.
class NestedDevice {
 public:
  explicit NestedDevice(int mode) : mode_(mode) {
    fc_test::Attach(device_, 258, "", host_);
    SMDVDevice::BAOSetting always;
    always.periodicEnabled = true;
    device_.SetBAOSettings({{"S0123456789", always}});
    EXPECT_TRUE(device_.InitSetting(Setting(mode)));
    fc::MutexLock lock(device_.mutex_);
    device_.aiSignalIdMap_["t1_c07"] = {"S0123456789", "Volt"};
  }

  // Makes `c.nested` from inside the first `c.hostCall`, reached by a cache
  // load (or by InitSetting for the host's settings step). True when the
  // nested call reported that it ran.
  bool Run(const Case& c) {
    std::atomic<bool> made{false};
    bool ran = false;
    host_->Clear();
    host_->onCall = [&](const HostCall& call) {
      if (call.name != c.hostCall || made.exchange(true)) return;
      const std::vector<unsigned char> other = Image(7.0f);
      switch (c.nested) {
        case Nested::kLoadFromCache:
          ran = device_.LoadFromCache(other.data(), static_cast<int>(other.size()));
          break;
        case Nested::kInitSetting:
          ran = device_.InitSetting(Setting(mode_));
          break;
        case Nested::kRefreshStatus:
          device_.RefreshStatus();
          ran = true;  // told apart by its line
          break;
        case Nested::kRoundDone:
          device_.RoundDone();
          ran = true;
          break;
      }
    };
    const std::vector<unsigned char> image = Image(kHot);
    if (std::string(c.hostCall) == "InitSetting") {
      EXPECT_TRUE(device_.InitSetting(Setting(mode_)));
    } else {
      EXPECT_TRUE(device_.LoadFromCache(image.data(), static_cast<int>(image.size())));
    }
    host_->onCall = nullptr;
    EXPECT_TRUE(made) << "the round made no " << c.hostCall;
    return ran;
  }

  RecordingObserver& host() { return *host_; }

 private:
  int mode_;
  std::shared_ptr<round_test::RoundObserver> host_ = std::make_shared<round_test::RoundObserver>();
  fc_test::ProbeDevice device_;
};

class DeviceNestedCalls : public testing::TestWithParam<Case> {};

TEST_P(DeviceNestedCalls, RunsOrIsRefusedAtOnce) {
  const Case c = GetParam();
  fc_test::ScopedWorkDir workDir;
  NestedDevice device(c.mode);
  fc_test::StderrCapture capture;
  // On a deadlock the test cannot end its thread: report (standard error is
  // captured) and leave.
  auto done = std::async(std::launch::async, [&] { return device.Run(c); });
  if (done.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    std::printf("%s inside %s never returned: a deadlock\n", Name(c.nested), c.hostCall);
    std::fflush(stdout);
    std::_Exit(1);
  }
  const bool ran = done.get();
  const std::vector<std::string> lines = capture.Lines();
  const std::string prefix = std::string("feedercabinet: ") + Name(c.nested) + " refused: ";
  switch (c.outcome) {
    case Outcome::kRuns:
      EXPECT_TRUE(ran);
      EXPECT_TRUE(lines.empty()) << lines[0];
      break;
    case Outcome::kRefusedInRound:
      EXPECT_EQ(lines, std::vector<std::string>{prefix +
                                                "called from inside the device's own round\n"});
      break;
    case Outcome::kRefusedInChecks:
      EXPECT_FALSE(ran);
      EXPECT_EQ(lines, std::vector<std::string>{
                           prefix + "called from inside the device's own threshold checks\n"});
      break;
  }
  if (c.outcome != Outcome::kRuns && c.nested != Nested::kRefreshStatus &&
      c.nested != Nested::kRoundDone) {
    EXPECT_FALSE(ran);
  }
  // A nested round publishes; a refused one does not.
  const bool nestedRound =
      c.outcome == Outcome::kRuns &&
      (c.nested == Nested::kLoadFromCache || c.nested == Nested::kRoundDone);
  const std::size_t rounds = std::string(c.hostCall) == "InitSetting" ? 0 : 1;
  EXPECT_EQ(device.host().Count("SendSP"), rounds + (nestedRound ? 1 : 0));
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Table, DeviceNestedCalls,
    testing::Values(
        // The host's settings step holds no lock of the device: all run.
        Case{"InitSetting", 5, Nested::kLoadFromCache, Outcome::kRuns},
        Case{"InitSetting", 5, Nested::kInitSetting, Outcome::kRuns},
        Case{"InitSetting", 5, Nested::kRefreshStatus, Outcome::kRuns},
        Case{"InitSetting", 5, Nested::kRoundDone, Outcome::kRuns},
        // A round's host calls outside the checks: the settings may change,
        // no second round may start.
        Case{"SendSP", 5, Nested::kLoadFromCache, Outcome::kRefusedInRound},
        Case{"SendSP", 5, Nested::kInitSetting, Outcome::kRuns},
        Case{"SendSP", 5, Nested::kRefreshStatus, Outcome::kRefusedInRound},
        Case{"SendSP", 5, Nested::kRoundDone, Outcome::kRefusedInRound},
        Case{"Reset", 5, Nested::kLoadFromCache, Outcome::kRefusedInRound},
        Case{"Reset", 5, Nested::kInitSetting, Outcome::kRuns},
        Case{"DoBatchCheckThreshold", 5, Nested::kLoadFromCache, Outcome::kRefusedInRound},
        Case{"DoBatchCheckThreshold", 5, Nested::kInitSetting, Outcome::kRuns},
        Case{"SaveDeviceHistory", 5, Nested::kLoadFromCache, Outcome::kRefusedInRound},
        Case{"SaveDeviceHistory", 5, Nested::kInitSetting, Outcome::kRuns},
        Case{"SaveDeviceHistory", 5, Nested::kRefreshStatus, Outcome::kRefusedInRound},
        // The checks hold the table lock: nothing that takes it again.
        Case{"CheckThresholdBool", 5, Nested::kLoadFromCache, Outcome::kRefusedInRound},
        Case{"CheckThresholdBool", 5, Nested::kInitSetting, Outcome::kRefusedInChecks},
        Case{"CheckThresholdBool", 5, Nested::kRefreshStatus, Outcome::kRefusedInRound},
        Case{"CheckThresholdBool", 5, Nested::kRoundDone, Outcome::kRefusedInRound},
        Case{"CheckThreshold", 1, Nested::kLoadFromCache, Outcome::kRefusedInRound},
        Case{"CheckThreshold", 1, Nested::kInitSetting, Outcome::kRefusedInChecks},
        Case{"CheckAOReport", 1, Nested::kLoadFromCache, Outcome::kRefusedInRound},
        Case{"CheckAOReport", 1, Nested::kInitSetting, Outcome::kRefusedInChecks}),
    [](const testing::TestParamInfo<Case>& info) {
      return std::string(info.param.hostCall) + "_" + Name(info.param.nested);
    });
// clang-format on

}  // namespace
