/*
 * Exercises the host framework by itself, through a bare device whose outgoing bytes land in a
 * vector instead of on a socket. A recording observer keeps the name, arguments and payload of the
 * host calls, and the tests compare that record with what they passed in. A second observer
 * throws, which shows that its exceptions pass through the device to the caller. Each test builds
 * its own device and sets the observer before the calls it wants to see, so no state carries over
 * between tests.
 */
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "host/recording_observer.h"
#include "host/smd_socket_device.h"
#include "support/device_support.h"

namespace {

// The smallest host device: what the framework gives every device.
class BareDevice : public SMDSocketDevice {
 public:
  using SMDSocketDevice::SendSocketData;
  int process_data(int, unsigned char*, int) override { return 0; }
  // Declaring this override would hide the inherited overloads of the same name, hence the
  // using-declaration above. The shorter overloads end up here, with the socket id already chosen.
  int SendSocketData(int socketId, const unsigned char* data, int length) override {
    // Built from pointer and length, so zero bytes are kept and the entry stays valid after the
    // caller's buffer is gone.
    sent.emplace_back(socketId, std::string(reinterpret_cast<const char*>(data),
                                            static_cast<std::size_t>(length)));
    return length;
  }
  std::vector<std::pair<int, std::string>> sent;
};

class ThrowingObserver : public HostObserver {
 public:
  void OnHostCall(const HostCall& call) override { throw std::runtime_error(call.name); }
};

// Every host operation reaches the observer, in call order, with its
// arguments.
TEST(HostFramework, DeliversEveryHostCallInOrder) {
  auto host = std::make_shared<RecordingObserver>();
  BareDevice device;
  device.SetObserver(host);
  const unsigned char record[3] = {1, 2, 3};

  device.SendSP(0, record, 3, false);
  device.SaveDeviceHistory(record, 3);
  device.CheckThreshold("018101001", "电压", 1.5f, 1);
  device.CheckThresholdBool(2, "t1_c02", "A1", "1.5", "msg", true, 1);
  device.CheckAOReport("018001001", 2.5f);
  // The result is recorded as well as returned, so calls[5] and calls[6] below must agree with
  // these two lines.
  EXPECT_TRUE(device.DoBatchCheckThreshold({{"s1", 1.0f, false}, {"s2", 2.0f, true}}));
  // An empty batch still counts as a host call. It takes index 6, which puts Reset at 7 and
  // InitSetting at 8.
  EXPECT_FALSE(device.DoBatchCheckThreshold({}));
  device.Reset();
  const Json::Value settings = fc_test::ParseJson(R"({"appSetting":{"b_mode":3}})");
  // The qualified name bypasses virtual dispatch, so SMDVDevice's own step runs even if a derived
  // class overrides it.
  EXPECT_TRUE(device.SMDVDevice::InitSetting(settings));

  const std::vector<HostCall> calls = host->Calls();
  // Fatal on mismatch, because the checks below index calls up to 8 and a shorter list would be
  // read out of bounds.
  ASSERT_EQ(host->Names(),
            (std::vector<std::string>{"SendSP", "SaveDeviceHistory", "CheckThreshold",
                                      "CheckThresholdBool", "CheckAOReport",
                                      "DoBatchCheckThreshold", "DoBatchCheckThreshold", "Reset",
                                      "InitSetting"}));
  const std::vector<unsigned char> bytes(record, record + 3);
  EXPECT_EQ(calls[0].args["channel"].asInt(), 0);
  EXPECT_EQ(calls[0].args["length"].asUInt(), 3u);
  EXPECT_FALSE(calls[0].args["force"].asBool());
  EXPECT_EQ(calls[0].bytes, bytes);
  EXPECT_EQ(calls[1].args["length"].asUInt(), 3u);
  EXPECT_EQ(calls[1].bytes, bytes);
  EXPECT_EQ(calls[2].args["id"].asString(), "018101001");
  EXPECT_EQ(calls[2].args["name"].asString(), "电压");
  EXPECT_FLOAT_EQ(calls[2].args["value"].asFloat(), 1.5f);
  EXPECT_EQ(calls[2].args["kind"].asInt(), 1);
  EXPECT_EQ(calls[3].args["level"].asInt(), 2);
  EXPECT_EQ(calls[3].args["name"].asString(), "t1_c02");
  EXPECT_EQ(calls[3].args["alarmId"].asString(), "A1");
  EXPECT_EQ(calls[3].args["valueText"].asString(), "1.5");
  EXPECT_EQ(calls[3].args["message"].asString(), "msg");
  EXPECT_TRUE(calls[3].args["active"].asBool());
  EXPECT_EQ(calls[3].args["kind"].asInt(), 1);
  EXPECT_EQ(calls[4].args["id"].asString(), "018001001");
  EXPECT_FLOAT_EQ(calls[4].args["value"].asFloat(), 2.5f);
  ASSERT_EQ(calls[5].args["values"].size(), 2u);
  EXPECT_EQ(calls[5].args["values"][1]["signalId"].asString(), "s2");
  EXPECT_TRUE(calls[5].args["result"].asBool());
  EXPECT_FALSE(calls[6].args["result"].asBool());
  EXPECT_EQ(calls[8].args["setting"], settings);
}

TEST(HostFramework, ObserverErrorsLeaveTheHostOperation) {
  BareDevice device;
  device.SetObserver(std::make_shared<ThrowingObserver>());
  const unsigned char record[1] = {0};
  EXPECT_THROW(device.SendSP(0, record, 1, false), std::runtime_error);
  EXPECT_THROW(device.SaveDeviceHistory(record, 1), std::runtime_error);
  // The same SendSP that threw above now returns true, so the exception came from the observer
  // alone.
  device.SetObserver(nullptr);  // no observer: calls still succeed
  EXPECT_TRUE(device.SendSP(0, record, 1, false));
}

TEST(HostFramework, OneArgumentSendsUseTheConnectedSocket) {
  BareDevice device;
  device.OnConnected(42);
  const unsigned char data[3] = {'a', 'b', 'c'};
  device.SendSocketData(data, 3);
  device.SendSocketData(std::string("wxyz"));
  // An explicit id wins over the connected one: this goes to 7, not 42.
  device.SendSocketData(7, std::string("q"));
  EXPECT_EQ(device.sent, (std::vector<std::pair<int, std::string>>{{42, "abc"}, {42, "wxyz"}, {7, "q"}}));
}

TEST(HostFramework, HostSideSettersAndReaders) {
  BareDevice device;
  // Above 2147483647, so the upper half of the unsigned 32-bit range is covered.
  device.SetDataId(4000000000u);
  device.SetAddress("udp:127.0.0.1:1161");
  SMDVDevice::BAOSetting report;
  report.absoluteEnabled = true;
  report.absoluteDelta = 0.5f;
  device.SetBAOSettings({{"018001001", report}});
  EXPECT_EQ(device.DataId(), 4000000000u);
  EXPECT_EQ(device.Address(), "udp:127.0.0.1:1161");
  // Fatal if the entry is absent, since at() below would throw.
  ASSERT_EQ(device.BAOSettings().count("018001001"), 1u);
  EXPECT_TRUE(device.BAOSettings().at("018001001").absoluteEnabled);
  EXPECT_FLOAT_EQ(device.BAOSettings().at("018001001").absoluteDelta, 0.5f);
  // BareDevice adds no cache loading, so this false is the inherited answer to a 739-byte image.
  EXPECT_FALSE(device.LoadFromCache(std::string(739, '\0')));
}

}  // namespace
