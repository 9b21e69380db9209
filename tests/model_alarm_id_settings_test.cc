/*
 * Runs a device's InitSetting with mode 3 and checks three things: the lines it prints, the maps
 * it fills and how often the host's own InitSetting is reached. The JSON goes through ModeSetting
 * into the device, which handles the members in name order and stores a signal name and a joined
 * identifier text for them. The maps live as long as the device and grow from call to call. A
 * capture has to be in place before the call whose output is compared.
 */
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/value.h>

#include "model/alarm_id_settings.h"
#include "support/device_support.h"
#include "support/model_fixtures.h"
#include "support/output_capture.h"

namespace {

using fc_test::CoutCapture;
using fc_test::ParseJson;
using model_test::ModeSetting;
using model_test::ModelDevice;
using StringMap = std::map<std::string, std::string>;

TEST(ModelAlarmIdSettings, MembersInNameOrderWithMissingAndNullIdentifiers) {
  ModelDevice device(258);
  // "a" has both a level and a value beforehand. "other" has a level but no member in the setting,
  // so it must stay as it is and gain no value.
  device.levels()["a"] = 2;
  device.values()["a"] = 2.5f;
  device.levels()["other"] = 4;
  // The members are written out of order on purpose: a JSON object keeps them sorted by name, so
  // they are handled as a to e. They cover full text, numbers and a boolean taken as text, nulls,
  // an empty object and a member that is no object.
  const Json::Value threshold = ParseJson(R"({
    "e": {},
    "a": {"SignalName": "Va", "NMAlarmID": "n1", "ID": "i1", "SignalNumber": "s1"},
    "d": "not an object",
    "c": {"SignalName": null, "NMAlarmID": 1, "ID": 2.5, "SignalNumber": true},
    "b": {"ID": 5, "NMAlarmID": null, "SignalName": 7}
  })");
  CoutCapture out;
  ASSERT_NO_THROW(device.InitSetting(ModeSetting(3, threshold)));
  // A null identifier is reported as missing just like an absent one, while a missing SignalName
  // prints nothing. For "b", NMAlarmID is null, ID is 5 and SignalNumber is absent, which gives
  // two missing lines and the text ";5;;". "d" stops after its "here" line.
  EXPECT_EQ(out.Lines(), (std::vector<std::string>{
                             "InitSetting 258 b_mode_:3",
                             "here 1",
                             "here 2",
                             "here a",
                             "velnor:a:n1;i1;s1; level:2 value:2.5",
                             "here b",
                             "258 NMAlarmID is missing",
                             "258 SignalNumber is missing",
                             "velnor:b:;5;; level:0 value:0",
                             "here c",
                             "velnor:c:1;2.5;true; level:0 value:0",
                             "here d",
                             "here e",
                             "258 NMAlarmID is missing",
                             "258 ID is missing",
                             "258 SignalNumber is missing",
                             "velnor:e:;;; level:0 value:0",
                         }));
  // "c" has a null name and "e" has none, so neither gets an entry, not even an empty one.
  EXPECT_EQ(device.SignalNames(), (StringMap{{"a", "Va"}, {"b", "7"}}));
  // Each of the three identifiers is followed by a semicolon whether it is there or not, so "e"
  // still gets an entry, ";;;".
  EXPECT_EQ(device.AlarmIds(),
            (StringMap{{"a", "n1;i1;s1;"}, {"b", ";5;;"}, {"c", "1;2.5;true;"}, {"e", ";;;"}}));
  // Indexing stored 0 for every object member the host had no entry for.
  EXPECT_EQ(device.levels(),
            (std::map<std::string, int>{{"a", 2}, {"b", 0}, {"c", 0}, {"e", 0}, {"other", 4}}));
  EXPECT_EQ(device.values(),
            (std::map<std::string, float>{{"a", 2.5f}, {"b", 0}, {"c", 0}, {"e", 0}}));
  EXPECT_EQ(device.HostInitSettingCalls(), 1u);
}

TEST(ModelAlarmIdSettings, WithoutThresholdSettingOnlyHereOneAndEntriesStay) {
  ModelDevice device(7);
  {
    // Stores an entry first, so that the calls below would show it if they cleared the maps.
    CoutCapture out;
    device.InitSetting(ModeSetting(3, ParseJson(R"({"x": {"SignalName": "X", "ID": "1"}})")));
  }
  Json::Value withNull = ModeSetting(3);
  withNull["thresholdSetting"] = Json::Value();
  // An absent key and an explicit null must behave alike: the work stops after "here 1", without
  // an error.
  for (const Json::Value& setting : {ModeSetting(3), withNull}) {
    CoutCapture out;
    ASSERT_NO_THROW(device.InitSetting(setting));
    EXPECT_EQ(out.Lines(), (std::vector<std::string>{"InitSetting 7 b_mode_:3", "here 1"}));
  }
  // Not cleared: a later call adds beside what an earlier one stored.
  {
    CoutCapture out;
    device.InitSetting(ModeSetting(3, ParseJson(R"({"y": {"ID": "2"}})")));
  }
  EXPECT_EQ(device.SignalNames(), (StringMap{{"x", "X"}}));
  EXPECT_EQ(device.AlarmIds(), (StringMap{{"x", ";1;;"}, {"y", ";2;;"}}));
  // One call for "x", two without a threshold and one for "y": each still reaches the host.
  EXPECT_EQ(device.HostInitSettingCalls(), 4u);
}

TEST(ModelAlarmIdSettings, ValueThatIsNoTextFailsAfterWhatCameBefore) {
  ModelDevice device(258);
  // The array under "b" can't be turned into text, so the JSON library throws in the middle of
  // that member. "a" is finished by then and "c" is not reached.
  const Json::Value threshold = ParseJson(R"({
    "a": {"ID": "1"},
    "b": {"SignalName": "B", "ID": [1], "SignalNumber": "3"},
    "c": {"ID": "3"}
  })");
  {
    CoutCapture out;
    EXPECT_THROW(device.InitSetting(ModeSetting(3, threshold)), Json::LogicError);
    EXPECT_EQ(out.Lines(), (std::vector<std::string>{
                               "InitSetting 258 b_mode_:3",
                               "here 1",
                               "here 2",
                               "here a",
                               "258 NMAlarmID is missing",
                               "258 SignalNumber is missing",
                               "velnor:a:;1;; level:0 value:0",
                               "here b",
                               "258 NMAlarmID is missing",
                           }));
  }
  // The name of "b" is stored before its identifiers are read, so it survives the exception
  // although "b" has no alarm id entry.
  EXPECT_EQ(device.SignalNames(), (StringMap{{"b", "B"}}));
  EXPECT_EQ(device.AlarmIds(), (StringMap{{"a", ";1;;"}}));
  EXPECT_EQ(device.HostInitSettingCalls(), 0u);
  // The exception leaves InitSetting with the device's mutex released; otherwise the next call
  // could not go through.
  EXPECT_TRUE(device.MutexFree());

  CoutCapture out;
  ASSERT_NO_THROW(device.InitSetting(ModeSetting(3, ParseJson(R"({"c": {"ID": "3"}})"))));
  EXPECT_EQ(device.AlarmIds(), (StringMap{{"a", ";1;;"}, {"c", ";3;;"}}));
  EXPECT_EQ(device.HostInitSettingCalls(), 1u);
}

// The parser reports the JSON library's error; the device refuses such a
// setting before anything changes, with a line that names the key.
TEST(ModelAlarmIdSettings, ThresholdSettingThatIsNoObjectIsRefused) {
  for (const char* text : {R"("text")", "[1, 2]", "5"}) {
    SCOPED_TRACE(text);
    const fc::AlarmIdSettings parsed = fc::ParseAlarmIdSettings(ParseJson(text));
    // A value of the wrong kind counts as present, which keeps it apart from an absent one; the
    // error tells that it can't be used.
    EXPECT_TRUE(parsed.present);
    EXPECT_TRUE(parsed.members.empty());
    EXPECT_TRUE(parsed.error);

    ModelDevice device(1);
    fc_test::CapturedOutput out;
    EXPECT_FALSE(device.InitSetting(ModeSetting(3, ParseJson(text))));
    // The whole output is compared, so the usual "InitSetting" line must not appear before the
    // refusal.
    EXPECT_EQ(out.Stop(),
              "feedercabinet: settings refused: thresholdSetting: mode 3 needs an object of "
              "members\n");
    EXPECT_EQ(device.HostInitSettingCalls(), 0u);
    EXPECT_TRUE(device.AlarmIds().empty());
  }
}

}  // namespace
