// appSetting.signal_values over cache loads: read like use_thread, kept until
// the settings carry it again, and once off no value of before is checked.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/value.h>

#include "record/feedercabinet_data.h"
#include "record/signal_values.h"
#include "support/device_support.h"
#include "support/scoped_workdir.h"

namespace {

using fc_test::ParseJson;

// Mode 5 with an upper limit 250 on t1_c07, and `signalValues` when not null.
Json::Value Setting(const Json::Value& signalValues) {
  Json::Value setting = ParseJson(R"({"appSetting": {"b_mode": 5},
      "thresholdSetting": {"a": {"ID": "A", "SignalName": "t1_c07", "UpValue": 250,
                                 "UpReconverValue": 245, "UpAlarmLevel": 2}}})");
  if (!signalValues.isNull()) setting["appSetting"]["signal_values"] = signalValues;
  return setting;
}

std::vector<unsigned char> Image(float t1c07) {
  feedercabinet_Data_t record;
  std::memset(&record, 0, sizeof(record));
  record.t1_c07 = t1c07;
  record.t3_c05 = 12.5f;
  const auto* bytes = reinterpret_cast<const unsigned char*>(&record);
  return std::vector<unsigned char>(bytes, bytes + sizeof(record));
}

class DeviceSignalValues : public testing::Test {
 protected:
  DeviceSignalValues() { fc_test::Attach(device_, 258, agent_.Address(), host_); }

  // InitSetting, then one cache load of t1_c07 = 251: whether the round
  // checked the limit.
  bool Checked(const Json::Value& signalValues) {
    device_.InitSetting(Setting(signalValues));
    host_->Clear();
    const std::vector<unsigned char> image = Image(251);
    EXPECT_TRUE(device_.LoadFromCache(image.data(), static_cast<int>(image.size())));
    return host_->Count("CheckThresholdBool") > 0;
  }

  fc_test::ScopedWorkDir workDir_;
  fc_test::UdpSink agent_;
  std::shared_ptr<RecordingObserver> host_ = std::make_shared<RecordingObserver>();
  fc_test::ProbeDevice device_;
};

TEST_F(DeviceSignalValues, ReadLikeUseThreadAndKeptUntilGivenAgain) {
  const Json::Value absent;
  struct Step {
    Json::Value setting;
    bool checked;
  };
  const Step steps[] = {
      {absent, false}, {1, true},     {absent, true}, {"0", false}, {absent, false},
      {"2", true},     {"x", false},  {-1, true},     {0, false},
  };
  for (std::size_t i = 0; i < sizeof(steps) / sizeof(steps[0]); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(Checked(steps[i].setting), steps[i].checked);
    // Off leaves no value behind to be checked in a later round.
    if (!steps[i].checked) {
      EXPECT_TRUE(device_.jsonData_.isNull());
    }
  }
}

TEST_F(DeviceSignalValues, TheRoundsValuesAreTheRecordsFloatFields) {
  ASSERT_TRUE(Checked(1));
  feedercabinet_Data_t record;
  const std::vector<unsigned char> bytes = device_.RecordBytes();
  std::memcpy(&record, bytes.data(), sizeof(record));
  EXPECT_EQ(device_.jsonData_, fc::SignalValues(record));
  EXPECT_EQ(device_.jsonData_["t1_c07"].asFloat(), 251.0f);
  const auto calls = host_->Calls();
  for (const HostCall& call : calls) {
    if (call.name != "CheckThresholdBool") continue;
    EXPECT_EQ(call.args["message"].asString(), "当前值251高于阈值:250");
    EXPECT_EQ(call.args["alarmId"].asString(), "A001");
  }
}

}  // namespace
