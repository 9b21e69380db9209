/*
 * Checks what InitSetting leaves behind in a device: its settings, mode, sampling thread, SNMP
 * session and record, and what the host and the log get to see. Each test attaches a ProbeDevice
 * to a UdpSink and a recording host before the first InitSetting. The table gives one setting to a
 * new device, the refusal tests expect false and an unchanged device, and the DeviceSettingsAgain
 * tests send several settings to one device to show what carries over. Thread counts are compared
 * with a count taken before InitSetting can start a thread.
 */
#include <algorithm>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <json/value.h>

#include "support/device_support.h"
#include "support/output_capture.h"
#include "support/scoped_workdir.h"

namespace {

using fc_test::CapturedOutput;
using fc_test::ParseJson;
using fc_test::ProbeDevice;

// 258 is 0x0102: its two bytes differ, so their order shows in the record. The log line expected
// below spells the number out and has to change with it.
constexpr uint32_t kDataId = 258;

// One setting for a new device, with the state and the log line it must lead to. The mode of a new
// device is 1, so a 1 in `mode` means that b_mode was not taken.
struct SettingsCase {
  const char* name;
  const char* settings;
  int useThread;    // settings_.useThread afterwards
  bool thread;      // a sampling thread runs
  int mode;         // b_mode_ afterwards
  bool logsMode;    // the "InitSetting <id> b_mode_:<mode>" line appears
};

void PrintTo(const SettingsCase& c, std::ostream* out) { *out << c.settings; }

// Shares its name with the settings type fc::DeviceSettings, so a using-declaration for that type
// would clash in this namespace. The device is a local of the test body and is therefore destroyed
// before the agent and the host.
class DeviceSettings : public testing::TestWithParam<SettingsCase> {
 protected:
  fc_test::ScopedWorkDir workDir_;
  fc_test::UdpSink agent_;
  std::shared_ptr<RecordingObserver> host_ = std::make_shared<RecordingObserver>();
};

TEST_P(DeviceSettings, ReadsUseThreadAndBModeAsText) {
  const SettingsCase& c = GetParam();
  const Json::Value settings = ParseJson(c.settings);
  const std::size_t threadsBefore = fc_test::ThreadCount();
  ProbeDevice device;
  fc_test::Attach(device, kDataId, agent_.Address(), host_);

  CapturedOutput output;
  EXPECT_TRUE(device.InitSetting(settings));
  // Stopped before the checks, so that the text of a failing expectation goes to the real output
  // and not into the log under test.
  const std::string log = output.Stop();

  EXPECT_EQ(device.settings_.useThread, c.useThread);
  EXPECT_EQ(device.sampleThread_ != nullptr, c.thread);
  // The pointer alone would not show that a thread really runs, nor that there is just one more
  // than before.
  EXPECT_EQ(fc_test::ThreadCount(), threadsBefore + (c.thread ? 1 : 0));
  EXPECT_EQ(device.b_mode_, c.mode);
  // The newline closes the number: without it, the line for mode 3 would also be found in one for
  // mode 30.
  const std::string line = "InitSetting 258 b_mode_:" + std::to_string(c.mode) + "\n";
  if (c.logsMode) {
    EXPECT_NE(log.find(line), std::string::npos) << log;
  } else {
    // Searches without id or mode, so a line for any mode fails the row.
    EXPECT_EQ(log.find("InitSetting "), std::string::npos) << log;
  }

  // The record is 739 bytes long and holds nothing yet but the data id, low byte first: 0x02, then
  // 0x01.
  std::vector<unsigned char> expected(739, 0);
  expected[0] = 0x02;
  expected[1] = 0x01;
  EXPECT_EQ(device.RecordBytes(), expected);
  // Building a std::string from a null pointer is undefined, so the test must end here if no peer
  // name was set.
  ASSERT_NE(device.snmpSession_.peername, nullptr);
  EXPECT_EQ(std::string(device.snmpSession_.peername), agent_.Address());

  const auto calls = host_->Calls();
  // Exactly one settings step is expected; calls with other names may be recorded beside it.
  ASSERT_EQ(host_->Count("InitSetting"), 1u);
  for (const auto& call : calls) {
    if (call.name == "InitSetting") {
      // The host gets the value as it came in, not as it was read: " 3abc" stays that text
      // although the device takes 3 from it.
      EXPECT_EQ(call.args["setting"], settings);
    }
  }
}

// Values are read as text up to the first character that is no part of a number: " 3abc" gives 3,
// 1.5 gives 1, and true becomes a word without digits, so 0. Any use_thread other than 0 starts
// the thread, -1 included. For b_mode, null counts as absent and keeps mode 1 without a log line,
// while empty or non-numeric text sets mode 0 and logs it. JSON inside a string, or an appSetting
// inside an array, is not looked into.
INSTANTIATE_TEST_SUITE_P(
    Cases, DeviceSettings,
    testing::Values(
        SettingsCase{"NoAppSetting", R"({})", 0, false, 1, false},
        SettingsCase{"SettingsNotAnObject", R"("use_thread")", 0, false, 1, false},
        SettingsCase{"SettingsArray", R"([{"appSetting":{"use_thread":1}}])", 0, false, 1, false},
        SettingsCase{"AppSettingNull", R"({"appSetting":null})", 0, false, 1, false},
        SettingsCase{"AppSettingText", R"({"appSetting":"{\"use_thread\":1,\"b_mode\":3}"})", 0,
                     false, 1, false},
        SettingsCase{"AppSettingArray", R"({"appSetting":[1,3]})", 0, false, 1, false},
        SettingsCase{"AppSettingNumber", R"({"appSetting":1})", 0, false, 1, false},
        SettingsCase{"UseThreadText1", R"({"appSetting":{"use_thread":"1"}})", 1, true, 1, false},
        SettingsCase{"UseThreadText2", R"({"appSetting":{"use_thread":"2"}})", 2, true, 1, false},
        SettingsCase{"UseThreadTextMinus1", R"({"appSetting":{"use_thread":"-1"}})", -1, true, 1,
                     false},
        SettingsCase{"UseThreadLeadingDigits", R"({"appSetting":{"use_thread":" 3abc"}})", 3, true,
                     1, false},
        SettingsCase{"UseThreadText0", R"({"appSetting":{"use_thread":"0"}})", 0, false, 1, false},
        SettingsCase{"UseThreadEmpty", R"({"appSetting":{"use_thread":""}})", 0, false, 1, false},
        SettingsCase{"UseThreadNonNumeric", R"({"appSetting":{"use_thread":"yes"}})", 0, false, 1,
                     false},
        SettingsCase{"UseThreadNumber1", R"({"appSetting":{"use_thread":1}})", 1, true, 1, false},
        SettingsCase{"UseThreadNumber0", R"({"appSetting":{"use_thread":0}})", 0, false, 1, false},
        SettingsCase{"UseThreadFraction", R"({"appSetting":{"use_thread":1.5}})", 1, true, 1,
                     false},
        SettingsCase{"UseThreadBoolTrue", R"({"appSetting":{"use_thread":true}})", 0, false, 1,
                     false},
        SettingsCase{"UseThreadNull", R"({"appSetting":{"use_thread":null}})", 0, false, 1, false},
        SettingsCase{"BModeText3", R"({"appSetting":{"b_mode":"3"}})", 0, false, 3, true},
        SettingsCase{"BModeNumber3", R"({"appSetting":{"b_mode":3}})", 0, false, 3, true},
        SettingsCase{"BModeNumber7", R"({"appSetting":{"b_mode":7}})", 0, false, 7, true},
        SettingsCase{"BModeNonNumeric", R"({"appSetting":{"b_mode":"x"}})", 0, false, 0, true},
        SettingsCase{"BModeEmpty", R"({"appSetting":{"b_mode":""}})", 0, false, 0, true},
        SettingsCase{"BModeNull", R"({"appSetting":{"b_mode":null}})", 0, false, 1, false},
        SettingsCase{"BothKeys", R"({"appSetting":{"use_thread":"1","b_mode":3}})", 1, true, 3,
                     true}),
    [](const testing::TestParamInfo<SettingsCase>& info) { return std::string(info.param.name); });

// A value the JSON library cannot turn into text, or a thresholdSetting
// that mode 3 cannot read, refuses the setting with a line that names the
// key: InitSetting returns false before anything changes, the host's
// settings step and the peer name included.
TEST(DeviceSettingsFailure, NonScalarValuesAreRefusedNamingTheKey) {
  fc_test::ScopedWorkDir workDir;
  fc_test::UdpSink agent;
  struct Case {
    const char* text;
    const char* key;
  };
  // One row has a valid use_thread beside a bad b_mode: a single bad key refuses the whole
  // setting.
  const Case cases[] = {
      {R"({"appSetting":{"b_mode":[3]}})", "appSetting.b_mode"},
      {R"({"appSetting":{"b_mode":{}}})", "appSetting.b_mode"},
      {R"({"appSetting":{"use_thread":[1]}})", "appSetting.use_thread"},
      {R"({"appSetting":{"community":{"text":"x"}}})", "appSetting.community"},
      {R"({"appSetting":{"use_thread":"1","b_mode":[3]}})", "appSetting.b_mode"},
      {R"({"appSetting":{"b_mode":3},"thresholdSetting":[{"ID":"1"}]})", "thresholdSetting"},
      {R"({"appSetting":{"b_mode":3},"thresholdSetting":"text"})", "thresholdSetting"},
      // The library would read past the NUL, and send what follows.
      {R"({"appSetting":{"snmp_version":"3","snmp_security_level":"noAuthNoPriv",
          "snmp_user":"ops\u0000and-heap"}})",
       "appSetting.snmp_user"},
      {R"({"appSetting":{"snmp_version":"3","snmp_security_level":"noAuthNoPriv",
          "snmp_user":"ops","snmp_context":"c\u0000"}})",
       "appSetting.snmp_context"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // New for each case, so that the call count starts at zero and the peer name at null.
    auto host = std::make_shared<RecordingObserver>();
    ProbeDevice device;
    fc_test::Attach(device, kDataId, agent.Address(), host);
    CapturedOutput out;
    EXPECT_FALSE(device.InitSetting(ParseJson(c.text)));
    const std::string printed = out.Stop();  // stdout, then stderr
    const std::string line = std::string("feedercabinet: settings refused: ") + c.key + ": ";
    // With position 0, rfind matches only at the start, so anything printed before the refusal
    // fails too.
    EXPECT_EQ(printed.rfind(line, 0), 0u) << printed;
    // Both streams together hold one line, so the refusal is printed once and no mode line comes
    // with it.
    EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1) << printed;
    EXPECT_EQ(device.sampleThread_, nullptr);
    EXPECT_EQ(device.b_mode_, 1);
    // Attach has handed over the address already, but the session gets it only from an accepted
    // setting.
    EXPECT_EQ(device.snmpSession_.peername, nullptr);
    EXPECT_EQ(host->Count("InitSetting"), 0u);
  }
}

// A refused setting starts no thread, also beside a use_thread that would;
// the settings in force stay.
TEST(DeviceSettingsFailure, RefusedSettingStartsNoThreadAndKeepsTheMode) {
  fc_test::ScopedWorkDir workDir;
  fc_test::UdpSink agent;
  const std::size_t threadsBefore = fc_test::ThreadCount();
  ProbeDevice device;
  fc_test::Attach(device, kDataId, agent.Address(), std::make_shared<RecordingObserver>());
  // Mode 7 differs from the default 1, so the check at the end can tell a kept mode from a reset
  // one.
  ASSERT_TRUE(device.InitSetting(ParseJson(R"({"appSetting":{"b_mode":7}})")));
  // Begins after the accepted setting, so that only the refusal's own line is counted.
  fc_test::StderrCapture capture;
  EXPECT_FALSE(device.InitSetting(ParseJson(R"({"appSetting":{"use_thread":"1","b_mode":[3]}})")));
  EXPECT_EQ(capture.Lines().size(), 1u);
  EXPECT_EQ(device.sampleThread_, nullptr);
  // The use_thread of 1 was readable in itself; 0 shows that no part of a refused setting is
  // applied.
  EXPECT_EQ(device.settings_.useThread, 0);
  EXPECT_EQ(device.b_mode_, 7);
  EXPECT_EQ(fc_test::ThreadCount(), threadsBefore);
}

// The device is the last member and so the first to be destroyed: a sampling thread is gone while
// the agent, the host and the work directory still exist.
class DeviceSettingsAgain : public testing::Test {
 protected:
  DeviceSettingsAgain() { fc_test::Attach(device_, kDataId, agent_.Address(), host_); }
  fc_test::ScopedWorkDir workDir_;
  fc_test::UdpSink agent_;
  std::shared_ptr<RecordingObserver> host_ = std::make_shared<RecordingObserver>();
  ProbeDevice device_;
};

TEST_F(DeviceSettingsAgain, SecondUseThreadKeepsTheOneThread) {
  const std::size_t threadsBefore = fc_test::ThreadCount();
  ASSERT_TRUE(device_.InitSetting(ParseJson(R"({"appSetting":{"use_thread":"1","b_mode":7}})")));
  ASSERT_NE(device_.sampleThread_, nullptr);
  // The count alone could not tell the first thread from one that replaced it, so the id is
  // compared as well.
  const std::thread::id first = device_.sampleThread_->get_id();
  // The "0" has to come last: the check after the loop then finds useThread at 0 while the thread
  // is still there. Turning the setting off does not stop a running thread.
  for (const char* again : {R"({"appSetting":{"use_thread":"2"}})", R"({"appSetting":{"use_thread":1}})",
                            R"({"appSetting":{"use_thread":"0"}})"}) {
    SCOPED_TRACE(again);
    ASSERT_TRUE(device_.InitSetting(ParseJson(again)));
    ASSERT_NE(device_.sampleThread_, nullptr);
    EXPECT_EQ(device_.sampleThread_->get_id(), first);
    EXPECT_EQ(fc_test::ThreadCount(), threadsBefore + 1);
  }
  EXPECT_EQ(device_.settings_.useThread, 0);
  // One call from the first setting and three from the loop.
  EXPECT_EQ(host_->Count("InitSetting"), 4u);
}

TEST_F(DeviceSettingsAgain, BModeStaysUntilTheSettingsCarryIt) {
  ASSERT_TRUE(device_.InitSetting(ParseJson(R"({"appSetting":{"b_mode":7}})")));
  // Four ways to carry no mode: no appSetting, one that is text, an empty one, and a null b_mode
  // beside another key. Each must keep 7 and print no mode line.
  for (const char* again : {R"({})", R"({"appSetting":"b_mode"})", R"({"appSetting":{}})",
                            R"({"appSetting":{"b_mode":null,"use_thread":"0"}})"}) {
    SCOPED_TRACE(again);
    CapturedOutput output;
    ASSERT_TRUE(device_.InitSetting(ParseJson(again)));
    EXPECT_EQ(output.Stop().find("InitSetting "), std::string::npos);
    EXPECT_EQ(device_.b_mode_, 7);
  }
  ASSERT_TRUE(device_.InitSetting(ParseJson(R"({"appSetting":{"b_mode":"3"}})")));
  EXPECT_EQ(device_.b_mode_, 3);
}

// Session settings: community, timeout and retries, each with its default
// when absent or unusable.
TEST_F(DeviceSettingsAgain, SessionSettings) {
  // The session holds the community as bytes with a separate length, so the string is built from
  // both instead of relying on a terminating NUL.
  const auto community = [&] {
    return std::string(reinterpret_cast<const char*>(device_.snmpSession_.community),
                       device_.snmpSession_.community_len);
  };
  ASSERT_TRUE(device_.InitSetting(ParseJson(
      R"({"appSetting":{"b_mode":7,"community":"s3cret","snmp_timeout_ms":250,"snmp_retries":"0"}})")));
  EXPECT_EQ(community(), "s3cret");
  // 250 ms are 250 * 1,000 = 250,000 us, the unit of the session's timeout.
  EXPECT_EQ(device_.snmpSession_.timeout, 250000L);
  EXPECT_EQ(device_.snmpSession_.retries, 0);

  // A timeout of 0 and a negative retry count are unusable, so the values in force stay, not the
  // defaults. The community is absent and stays as well.
  ASSERT_TRUE(device_.InitSetting(ParseJson(
      R"({"appSetting":{"snmp_timeout_ms":"0","snmp_retries":"-1"}})")));
  EXPECT_EQ(community(), "s3cret");
  EXPECT_EQ(device_.snmpSession_.timeout, 250000L);
  EXPECT_EQ(device_.snmpSession_.retries, 0);

  // Far out of range: clamped to a day and 100 retries, never wrapped.
  ASSERT_TRUE(device_.InitSetting(ParseJson(
      R"({"appSetting":{"snmp_timeout_ms":"99999999999999999999","snmp_retries":"99999999999"}})")));
  // A day is 86,400,000,000 us, more than 32 bits can hold, so the product is computed as long.
  // The timeout text is about 1e20, beyond even a 64-bit integer, and must not wrap on its way to
  // the clamp.
  EXPECT_EQ(device_.snmpSession_.timeout, 24L * 60 * 60 * 1000 * 1000);
  EXPECT_EQ(device_.snmpSession_.retries, 100);

  // Exponent forms are the numbers they are, then clamped.
  ASSERT_TRUE(device_.InitSetting(ParseJson(
      R"({"appSetting":{"snmp_timeout_ms":"2.5e3","snmp_retries":3e0}})")));
  EXPECT_EQ(device_.snmpSession_.timeout, 2500000L);
  EXPECT_EQ(device_.snmpSession_.retries, 3);
  // The same huge number once as a JSON number and once as text: both forms must end at the same
  // limits.
  ASSERT_TRUE(device_.InitSetting(ParseJson(
      R"({"appSetting":{"snmp_timeout_ms":1e20,"snmp_retries":"1e20"}})")));
  EXPECT_EQ(device_.snmpSession_.timeout, 24L * 60 * 60 * 1000 * 1000);
  EXPECT_EQ(device_.snmpSession_.retries, 100);

  // The defaults can only be seen on a device that has had no usable values yet; device_ would
  // keep its earlier ones.
  ProbeDevice fresh;
  fc_test::Attach(fresh, kDataId, agent_.Address(), host_);
  ASSERT_TRUE(fresh.InitSetting(ParseJson(
      R"({"appSetting":{"b_mode":7,"snmp_timeout_ms":"abc","snmp_retries":"x"}})")));
  // "abc" reads as 0, which is no usable timeout, so the default of 10 s = 10,000,000 us stays.
  EXPECT_EQ(fresh.snmpSession_.timeout, 10000000L);
  EXPECT_EQ(fresh.snmpSession_.retries, 0);  // "x" reads as 0, a valid count
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(fresh.snmpSession_.community),
                        fresh.snmpSession_.community_len),
            "Vantor57");
}

// The community is a credential: no log line of configuration shows it.
TEST_F(DeviceSettingsAgain, CommunityIsNeverLogged) {
  const std::string secret = "Zq7-community-not-for-logs";
  // The thresholdSetting sent along is an object, which mode 3 needs to accept the setting at all.
  for (const char* mode : {"1", "3", "7"}) {
    CapturedOutput output;
    ASSERT_TRUE(device_.InitSetting(ParseJson(std::string(R"({"appSetting":{"b_mode":)") + mode +
                                              R"(,"community":")" + secret +
                                              R"("},"thresholdSetting":{"a":{"ID":"1"}}})")));
    const std::string log = output.Stop();
    EXPECT_EQ(log.find(secret), std::string::npos) << log;
    // Each pass sets its own community, so the default would show up only in a line printed before
    // the new one is taken over.
    EXPECT_EQ(log.find("Vantor57"), std::string::npos) << log;
  }
}

}  // namespace
