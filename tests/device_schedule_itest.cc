// Sampling schedule against a silent loopback "agent": every cycle sends one
// GetBulk request (no retries) and times out, so the datagrams that arrive
// show when and how often cycles run.
#include <chrono>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "device/device_settings.h"
#include "support/device_support.h"
#include "support/output_capture.h"
#include "support/scoped_workdir.h"

namespace {

using namespace std::chrono_literals;
using fc_test::ParseJson;
using fc_test::ProbeDevice;

// One request per cycle, each given up after 100 ms.
Json::Value Settings(const char* useThread, const char* extra = "") {
  return ParseJson(std::string(R"({"appSetting":{"b_mode":7,"snmp_timeout_ms":100,)") +
                   R"("snmp_retries":0,"use_thread":")" + useThread + "\"" + extra + "}}");
}

class DeviceSchedule : public testing::Test {
 protected:
  DeviceSchedule() { fc_test::Attach(device_, 258, agent_.Address(), host_); }
  fc_test::ScopedWorkDir workDir_;
  fc_test::UdpSink agent_;
  std::shared_ptr<RecordingObserver> host_ = std::make_shared<RecordingObserver>();
  ProbeDevice device_;
};

TEST_F(DeviceSchedule, PollModeRunsOneCycleInEachRefresh) {
  ASSERT_TRUE(device_.InitSetting(Settings("0")));
  EXPECT_EQ(agent_.CountFor(300ms), 0u);  // nothing samples on its own

  for (int poll = 0; poll < 2; ++poll) {
    fc_test::CapturedOutput output;
    EXPECT_EQ(device_.RefreshStatus(), 0);
    const std::string log = output.Stop();
    std::string request;
    ASSERT_TRUE(agent_.Receive(1s, &request)) << "poll " << poll;
    EXPECT_NE(request.find("Vantor57"), std::string::npos);  // default community on the wire
    EXPECT_EQ(agent_.CountFor(200ms), 0u);
    // The walk's failure is reported, without the community.
    EXPECT_NE(log.find("feedercabinet: SNMP walk failed for " + agent_.Address()),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("Vantor57"), std::string::npos) << log;
  }
  EXPECT_EQ(host_->Count("SendSP"), 0u);
}

TEST_F(DeviceSchedule, CommunitySettingReachesTheWireButNoLog) {
  const std::string secret = "Qx9-wire-only";
  ASSERT_TRUE(device_.InitSetting(Settings("0", R"(,"community":"Qx9-wire-only")")));
  fc_test::CapturedOutput output;
  EXPECT_EQ(device_.RefreshStatus(), 0);
  const std::string log = output.Stop();
  std::string request;
  ASSERT_TRUE(agent_.Receive(1s, &request));
  EXPECT_NE(request.find(secret), std::string::npos);
  EXPECT_EQ(request.find("Vantor57"), std::string::npos);
  EXPECT_EQ(log.find(secret), std::string::npos) << log;
}

// With a thread sampling, RefreshStatus returns 0 and sends nothing, also
// after the settings have turned use_thread back to 0.
TEST_F(DeviceSchedule, ThreadModeRefreshDoesNothing) {
  ASSERT_TRUE(device_.InitSetting(Settings("1")));
  ASSERT_TRUE(agent_.Receive(5s)) << "the thread's first cycle";
  // That cycle times out after 100 ms; the next one is 5 s after it.
  EXPECT_EQ(agent_.CountFor(300ms), 0u);
  EXPECT_EQ(device_.RefreshStatus(), 0);
  EXPECT_EQ(agent_.CountFor(300ms), 0u);
  ASSERT_TRUE(device_.InitSetting(Settings("0")));
  EXPECT_EQ(device_.RefreshStatus(), 0);
  EXPECT_EQ(agent_.CountFor(300ms), 0u);
}

// Holds the host's settings step (the last thing InitSetting does before it
// sets the peer name) and watches the agent meanwhile.
class SlowSettingsHost : public RecordingObserver {
 public:
  explicit SlowSettingsHost(fc_test::UdpSink& agent) : agent_(agent) {}
  void OnHostCall(const HostCall& call) override {
    if (call.name == "InitSetting") requestsDuringSettings_ = agent_.CountFor(400ms);
    RecordingObserver::OnHostCall(call);
  }
  std::size_t requestsDuringSettings_ = 99;

 private:
  fc_test::UdpSink& agent_;
};

TEST(DeviceScheduleStart, FirstCycleWaitsForInitSetting) {
  fc_test::ScopedWorkDir workDir;
  fc_test::UdpSink agent;
  auto host = std::make_shared<SlowSettingsHost>(agent);
  ProbeDevice device;
  fc_test::Attach(device, 258, agent.Address(), host);
  ASSERT_TRUE(device.InitSetting(Settings("1")));
  EXPECT_NE(device.sampleThread_, nullptr);
  EXPECT_EQ(host->requestsDuringSettings_, 0u);
  EXPECT_TRUE(agent.Receive(5s)) << "the first cycle, once InitSetting is done";
}

// With appSetting.spread_start the first cycle waits for the device's
// offset; a destroy meanwhile ends the wait and sends nothing.
TEST(DeviceScheduleStart, ASpreadStartWaitsItsOffsetAndTheDestroyCutsItShort) {
  // A data id whose offset for this agent's address is in the pause's
  // second half, so that the wait shows and the destroy comes inside it.
  fc_test::ScopedWorkDir workDir;
  fc_test::UdpSink agent;
  uint32_t dataId = 258;
  while (fc::StartOffset(dataId, agent.Address(), std::chrono::seconds(5)) < 3s) ++dataId;
  const auto offset = fc::StartOffset(dataId, agent.Address(), std::chrono::seconds(5));
  {
    auto host = std::make_shared<RecordingObserver>();
    ProbeDevice device;
    fc_test::Attach(device, dataId, agent.Address(), host);
    ASSERT_TRUE(device.InitSetting(Settings("1", R"(,"spread_start":1)")));
    EXPECT_EQ(agent.CountFor(1s), 0u) << "nothing before the offset";
    ASSERT_TRUE(agent.Receive(offset + 2s)) << "the first cycle, after its offset";
  }
  {
    auto host = std::make_shared<RecordingObserver>();
    auto device = std::make_unique<ProbeDevice>();
    fc_test::Attach(*device, dataId, agent.Address(), host);
    ASSERT_TRUE(device->InitSetting(Settings("1", R"(,"spread_start":1)")));
    EXPECT_EQ(agent.CountFor(500ms), 0u);
    const auto destroyStart = std::chrono::steady_clock::now();
    device.reset();
    // Gone within the wait: the rest of the offset was not waited out.
    EXPECT_LT(std::chrono::steady_clock::now() - destroyStart, offset - 500ms);
    EXPECT_EQ(agent.CountFor(300ms), 0u);
    EXPECT_EQ(host->Count("SendSP"), 0u);
  }
}

// Destroying a sampling device stops and joins its thread, wherever the
// thread is: at its first cycle, waiting on the agent, or in its pause.
// Under AddressSanitizer any cycle touching the freed device would report.
TEST(DeviceScheduleStop, DestroyingStopsTheThreadWhereverItIs) {
  enum class When { kAtOnce, kDuringRequest, kDuringPause };
  for (When when : {When::kAtOnce, When::kDuringRequest, When::kDuringPause}) {
    SCOPED_TRACE(static_cast<int>(when));
    fc_test::ScopedWorkDir workDir;
    fc_test::UdpSink agent;
    auto host = std::make_shared<RecordingObserver>();
    const std::size_t threadsBefore = fc_test::ThreadCount();
    {
      ProbeDevice device;
      fc_test::Attach(device, 258, agent.Address(), host);
      // Long timeout: the request is still pending when the device goes.
      const char* timeout = when == When::kDuringRequest ? "10000" : "100";
      ASSERT_TRUE(device.InitSetting(ParseJson(
          std::string(R"({"appSetting":{"b_mode":7,"snmp_retries":0,"use_thread":"1",)") +
          R"("snmp_timeout_ms":)" + timeout + "}}")));
      EXPECT_EQ(fc_test::ThreadCount(), threadsBefore + 1);
      if (when != When::kAtOnce) {
        ASSERT_TRUE(agent.Receive(5s));
      }
      if (when == When::kDuringPause) {
        EXPECT_EQ(agent.CountFor(300ms), 0u);
      }
    }
    EXPECT_EQ(fc_test::ThreadCount(), threadsBefore);
    while (agent.Receive(0ms)) {
    }  // requests sent before the device went
    EXPECT_EQ(agent.CountFor(300ms), 0u);
    EXPECT_EQ(host->Count("SendSP"), 0u);
  }
}

}  // namespace
