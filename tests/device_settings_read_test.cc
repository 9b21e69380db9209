// The settings read: one JSON value in, one DeviceSettings value (or the
// line that names the key that cannot work) out.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/value.h>

#include "device/device_settings.h"
#include "support/device_support.h"

namespace {

using fc::DeviceSettings;
using fc_test::ParseJson;

// Each row is read over a default DeviceSettings, while `expect` edits a second default value into
// the result wanted. A row therefore lists only differences, and a null `expect` means that
// nothing may change.
struct ReadCase {
  const char* name;
  const char* setting;
  // What the read leaves different from `current` (the defaults, mode 1).
  std::function<void(DeviceSettings&)> expect;
  // True as soon as b_mode holds a usable kind of value, even text that reads as 0. An absent or
  // null b_mode leaves it false.
  bool modeGiven;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ReadCase. A failing row then shows its JSON instead of raw bytes.
void PrintTo(const ReadCase& c, std::ostream* out) { *out << c.setting; }

// Compares field by field, so a field missing here could change without failing a row. Whoever
// adds a member to DeviceSettings has to add it here too.
bool Same(const DeviceSettings& a, const DeviceSettings& b) {
  return a.useThread == b.useThread && a.mode == b.mode && a.signalValues == b.signalValues &&
         a.spreadStart == b.spreadStart &&
         a.community == b.community && a.timeoutUs == b.timeoutUs && a.retries == b.retries &&
         a.shape.nonRepeaters == b.shape.nonRepeaters &&
         a.shape.maxRepetitions == b.shape.maxRepetitions && a.v3 == b.v3 && a.keys == b.keys;
}

class SettingsRead : public testing::TestWithParam<ReadCase> {};

TEST_P(SettingsRead, LaysTheSetKeysOverTheCurrentSettings) {
  const ReadCase& c = GetParam();
  const fc::SettingsRead read = fc::ReadSettings(ParseJson(c.setting), DeviceSettings());
  // A refused read ends the test here, because its settings are not meant to be compared.
  ASSERT_EQ(read.error, "");
  DeviceSettings expected;
  // Calling an empty std::function throws std::bad_function_call, so rows with a null `expect`
  // must skip the call.
  if (c.expect) c.expect(expected);
  EXPECT_TRUE(Same(read.settings, expected));
  EXPECT_EQ(read.modeGiven, c.modeGiven);
}

// The row's name becomes part of the test name, so names must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, SettingsRead,
    testing::Values(
        ReadCase{"Empty", "{}", nullptr, false},
        ReadCase{"AppSettingText", R"({"appSetting":"b_mode"})", nullptr, false},
        ReadCase{"AllNull",
                 R"({"appSetting":{"use_thread":null,"b_mode":null,"community":null,
                     "snmp_timeout_ms":null,"signal_values":null}})",
                 nullptr, false},
        ReadCase{"UseThreadText", R"({"appSetting":{"use_thread":"2"}})",
                 [](DeviceSettings& s) { s.useThread = 2; }, false},
        ReadCase{"ModeNumber", R"({"appSetting":{"b_mode":5}})",
                 [](DeviceSettings& s) { s.mode = 5; }, true},
        ReadCase{"ModeNoNumber", R"({"appSetting":{"b_mode":"x"}})",
                 [](DeviceSettings& s) { s.mode = 0; }, true},
        ReadCase{"SignalValues", R"({"appSetting":{"signal_values":"-1"}})",
                 [](DeviceSettings& s) { s.signalValues = true; }, false},
        ReadCase{"SpreadStart", R"({"appSetting":{"spread_start":1}})",
                 [](DeviceSettings& s) { s.spreadStart = true; }, false},
        ReadCase{"SpreadStartText", R"({"appSetting":{"spread_start":"2"}})",
                 [](DeviceSettings& s) { s.spreadStart = true; }, false},
        ReadCase{"SpreadStartOff", R"({"appSetting":{"spread_start":"0","use_thread":1}})",
                 [](DeviceSettings& s) { s.useThread = 1; }, false},
        ReadCase{"Session",
                 R"({"appSetting":{"community":"c2","snmp_timeout_ms":"2.5e3","snmp_retries":3}})",
                 [](DeviceSettings& s) {
                   s.community = "c2";
                   // "2.5e3" is 2,500 ms, kept as 2,500 * 1,000 = 2,500,000 us. A parse that
                   // stopped at the dot would give 2 ms.
                   s.timeoutUs = 2500000;
                   s.retries = 3;
                 },
                 false},
        ReadCase{"CommunityNumber", R"({"appSetting":{"community":7}})",
                 [](DeviceSettings& s) { s.community = "7"; }, false},
        ReadCase{"UnusableNumbersKeepTheirValues",
                 R"({"appSetting":{"snmp_timeout_ms":0,"snmp_retries":-1,
                     "snmp_max_repetitions":0,"snmp_non_repeaters":-2}})",
                 nullptr, false},
        ReadCase{"Shape", R"({"appSetting":{"snmp_non_repeaters":0,"snmp_max_repetitions":25}})",
                 [](DeviceSettings& s) {
                   // Zero is a valid count of non-repeaters and is taken as it is. For the
                   // repetitions zero is unusable, as the row before this one shows, and the
                   // current value stays.
                   s.shape.nonRepeaters = 0;
                   s.shape.maxRepetitions = 25;
                 },
                 false},
        ReadCase{"V3WithoutAuth",
                 R"({"appSetting":{"snmp_version":3,"snmp_user":"ops",
                     "snmp_security_level":"noAuthNoPriv","snmp_context":"c"}})",
                 [](DeviceSettings& s) {
                   // The version is given as a number here. With noAuthNoPriv no passphrase is
                   // needed, so `keys` must still equal the default in the comparison.
                   s.v3.version = fc::V3Settings::Version::k3;
                   s.v3.user = "ops";
                   s.v3.level = fc::V3Settings::Level::kNoAuthNoPriv;
                   s.v3.context = "c";
                 },
                 false},
        // Mode 5 reads no thresholdSetting that is no object; mode 3 would.
        ReadCase{"Mode5ThresholdArray", R"({"appSetting":{"b_mode":5},"thresholdSetting":[1]})",
                 [](DeviceSettings& s) { s.mode = 5; }, true}),
    [](const testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

// Each refusal names its key, and the read is of no use then.
TEST(SettingsReadRefusal, NamesTheKeyThatCannotWork) {
  struct Case {
    const char* setting;
    // The whole error text, compared exactly and not as a prefix.
    const char* line;
  };
  const Case cases[] = {
      {R"({"appSetting":{"b_mode":{"x":1}}})", "appSetting.b_mode: must be a number or text"},
      {R"({"appSetting":{"b_mode":[3]}})", "appSetting.b_mode: must be a number or text"},
      {R"({"appSetting":{"community":{"x":1}}})", "appSetting.community: must be a number or text"},
      {R"({"appSetting":{"use_thread":[]}})", "appSetting.use_thread: must be a number or text"},
      {R"({"appSetting":{"snmp_timeout_ms":[1]}})",
       "appSetting.snmp_timeout_ms: must be a number or text"},
      {R"({"appSetting":{"snmp_max_repetitions":{}}})",
       "appSetting.snmp_max_repetitions: must be a number or text"},
      {R"({"appSetting":{"signal_values":[1]}})",
       "appSetting.signal_values: must be a number or text"},
      {R"({"appSetting":{"spread_start":{}}})",
       "appSetting.spread_start: must be a number or text"},
      {R"({"appSetting":{"snmp_user":"a\u0000b"}})",
       "appSetting.snmp_user: must not contain a NUL character"},
      {R"({"appSetting":{"snmp_context":"\u0000"}})",
       "appSetting.snmp_context: must not contain a NUL character"},
      {R"({"appSetting":{"b_mode":3},"thresholdSetting":[{"ID":"1"}]})",
       "thresholdSetting: mode 3 needs an object of members"},
      {R"({"appSetting":{"b_mode":"3"},"thresholdSetting":5})",
       "thresholdSetting: mode 3 needs an object of members"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    EXPECT_EQ(fc::ReadSettings(ParseJson(c.setting), DeviceSettings()).error, c.line);
  }
  // In mode 3 already, a thresholdSetting alone is checked too.
  DeviceSettings mode3;
  // The setting below carries no b_mode, so the mode that asks for the check can only come from
  // the current settings passed in.
  mode3.mode = 3;
  EXPECT_EQ(fc::ReadSettings(ParseJson(R"({"thresholdSetting":[1]})"), mode3).error,
            "thresholdSetting: mode 3 needs an object of members");
}

// Null and an object both leave `mode` testing false. Only the object is expected to give an error
// line, the same one as from ReadSettings, so a caller has to look at `error` to notice a refusal.
TEST(SettingsReadRefusal, ModeAloneIsReadTheSameWay) {
  EXPECT_EQ(fc::ReadMode(ParseJson(R"({"appSetting":{"b_mode":"3"}})")).mode, 3);
  EXPECT_FALSE(fc::ReadMode(ParseJson(R"({"appSetting":{"b_mode":null}})")).mode);
  const fc::ModeRead bad = fc::ReadMode(ParseJson(R"({"appSetting":{"b_mode":{}}})"));
  EXPECT_FALSE(bad.mode);
  EXPECT_EQ(bad.error, "appSetting.b_mode: must be a number or text");
}

TEST(StartOffset, IsWithinThePauseTheSameForTheSameDeviceAndSpreadOverASite) {
  using std::chrono::milliseconds;
  const milliseconds pause(5000);
  EXPECT_FALSE(DeviceSettings().spreadStart);
  // Equal inputs must give equal offsets, so neither a random draw nor a count of earlier calls
  // may enter the result.
  EXPECT_EQ(fc::StartOffset(258, "udp:10.0.0.7:161", pause),
            fc::StartOffset(258, "udp:10.0.0.7:161", pause));
  // A site of 1,000 devices, one address and data id each: every offset in
  // the pause, and the pause's tenths all used.
  std::vector<int> tenths(10, 0);
  // The remainder keeps the last octet within 0 to 249, so each address comes up four times, each
  // time with another data id. The pair of both stays unique.
  for (uint32_t id = 0; id < 1000; ++id) {
    const milliseconds offset =
        fc::StartOffset(1000 + id, "udp:10.0.3." + std::to_string(id % 250) + ":161", pause);
    ASSERT_GE(offset.count(), 0);
    ASSERT_LT(offset, pause);
    // Each tenth is 500 ms wide: 4,999 / 500 gives 9, the last index. An offset of 5,000 would
    // give 10, past the end, which is why the range is asserted first.
    ++tenths[static_cast<std::size_t>(offset.count() / 500)];
  }
  // A perfectly even spread would put 1,000 / 10 = 100 devices in each tenth. The floor of 50
  // leaves room for chance but not for a tenth that stays nearly empty.
  for (const int count : tenths) EXPECT_GT(count, 50);
  // Either half of the key moves it.
  EXPECT_NE(fc::StartOffset(258, "udp:10.0.0.7:161", pause),
            fc::StartOffset(259, "udp:10.0.0.7:161", pause));
  EXPECT_NE(fc::StartOffset(258, "udp:10.0.0.7:161", pause),
            fc::StartOffset(258, "udp:10.0.0.8:161", pause));
  // No offset lies below a pause of zero, so the range rule above cannot apply and zero is the
  // result wanted. A plain remainder by the pause would divide by zero here.
  EXPECT_EQ(fc::StartOffset(258, "udp:10.0.0.7:161", milliseconds(0)), milliseconds(0));
}

// Absent keys keep what an earlier read gave.
TEST(SettingsReadLayering, AbsentKeysKeepTheCurrentValues) {
  // Gives values to five keys, so that the second read has something to lose.
  const DeviceSettings first =
      fc::ReadSettings(ParseJson(R"({"appSetting":{"use_thread":1,"b_mode":3,"community":"a",
                                     "snmp_retries":4,"signal_values":1}})"),
                       DeviceSettings())
          .settings;
  // The first result goes in as the current settings; the new JSON names the timeout alone.
  const fc::SettingsRead again =
      fc::ReadSettings(ParseJson(R"({"appSetting":{"snmp_timeout_ms":100}})"), first);
  ASSERT_EQ(again.error, "");
  DeviceSettings expected = first;
  // 100 ms are 100 * 1,000 = 100,000 us.
  expected.timeoutUs = 100000;
  EXPECT_TRUE(Same(again.settings, expected));
  // The mode is still 3 from the first read, yet the flag is false: it tells whether this setting
  // carried a mode, not whether one is in force.
  EXPECT_FALSE(again.modeGiven);
}

}  // namespace
