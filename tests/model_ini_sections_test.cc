/*
 * Checks how the [AI] and [ALARM] sections of a model's INI file are parsed and stored. The first
 * tests run the section parsers on property trees built from text in memory. The later ones let a
 * ModelDevice built with 258 read ./ini/258.ini in a scratch working directory, so each file has
 * to be written before InitSetting is called. They compare the printed lines, the stored maps and
 * the count of host calls, and repeat the call on the same device to see what an earlier success
 * or failure leaves behind.
 */
#include <sys/stat.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <boost/property_tree/exceptions.hpp>
#include <boost/property_tree/ini_parser.hpp>
#include <gtest/gtest.h>

#include "model/ini_sections.h"
#include "support/model_fixtures.h"
#include "support/output_capture.h"
#include "support/scoped_workdir.h"

namespace {

namespace pt = boost::property_tree;
using fc_test::CoutCapture;
using model_test::MakeDirectory;
using model_test::ModelDevice;
using fc_test::ScopedWorkDir;
using model_test::WriteFile;

// Malformed text makes read_ini throw. Callers keep the returned tree in a variable, because
// get_child hands out references into it.
pt::ptree ReadIniText(const std::string& text) {
  std::istringstream in(text);
  pt::ptree tree;
  pt::read_ini(in, tree);
  return tree;
}

TEST(ModelIniSections, ValuesSplitAtTheFirstComma) {
  struct Case {
    const char* section;
    const char* line;
    const char* key;
    const char* id;
    const char* name;  // [AI] only
  };
  // The reader trims the whole value but not the blank after a comma: "U1 = 100, Phase A" arrives
  // as "100, Phase A" and splits into "100" and " Phase A". Without a comma an [AI] value serves
  // as both id and name, as "103" does, while a trailing comma gives an empty name.
  const std::vector<Case> cases = {
      {"AI", "U1 = 100, Phase A", "U1", "100", " Phase A"},
      {"AI", "U2 = 101,a,b", "U2", "101", "a,b"},
      {"AI", "U3 = ,x", "U3", "", "x"},
      {"AI", "U4 = 102,", "U4", "102", ""},
      {"AI", "U5 = 103", "U5", "103", "103"},
      {"AI", "U6 =", "U6", "", ""},
      {"ALARM", "A1 = 200,x", "A1", "200", nullptr},
      {"ALARM", "A2 = 201", "A2", "201", nullptr},
      {"ALARM", "A3 = ,y", "A3", "", nullptr},
      {"ALARM", "A4 = 202,a,b", "A4", "202", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const pt::ptree tree = ReadIniText(std::string("[") + c.section + "]\n" + c.line + "\n");
    const pt::ptree& section = tree.get_child(c.section);
    // A null name selects the [ALARM] parser, which drops the text after the comma. An empty name
    // is still an [AI] case.
    if (c.name != nullptr) {
      EXPECT_EQ(fc::ParseAiSection(section),
                (std::vector<fc::AiEntry>{{c.key, {c.id, c.name}}}));
    } else {
      EXPECT_EQ(fc::ParseAlarmSection(section),
                (std::vector<fc::AlarmEntry>{{c.key, c.id}}));
    }
  }
}

TEST(ModelIniSections, EntriesComeInFileOrder) {
  // The keys run against alphabetical order, so a parser that sorted them would put b before z and
  // fail. The entry in [X] must not show up in either result.
  const pt::ptree tree = ReadIniText("[AI]\nz = 1,a\nb = 2,b\n[X]\nq = 0\n[ALARM]\ny = 3\nc = 4\n");
  EXPECT_EQ(fc::ParseAiSection(tree.get_child("AI")),
            (std::vector<fc::AiEntry>{{"z", {"1", "a"}}, {"b", {"2", "b"}}}));
  EXPECT_EQ(fc::ParseAlarmSection(tree.get_child("ALARM")),
            (std::vector<fc::AlarmEntry>{{"y", "3"}, {"c", "4"}}));
}

TEST(ModelIniSections, MissingSectionNamesTheFile) {
  const pt::ptree tree = ReadIniText("[AI]\nU1 = 1\n");
  // Comparing addresses proves that the section is a reference into the tree and not a copy.
  EXPECT_EQ(&fc::RequireSection(tree, "AI", "f.ini"), &tree.get_child("AI"));
  try {
    fc::RequireSection(tree, "ALARM", "./ini/7.ini");
    FAIL() << "no error";
  } catch (const pt::ptree_bad_path& e) {
    EXPECT_STREQ(e.what(), "./ini/7.ini: No such node (ALARM)");
    // The missing node stays available as a path of its own, without the file name that what()
    // puts in front.
    EXPECT_EQ(e.path<pt::ptree::path_type>().dump(), "ALARM");
  }
}

// Both sections list their keys in descending order, so the expected output can tell file order
// from map order.
const char kFirstIni[] =
    "; model file\n"
    "[AI]\n"
    "U2 = 101,a,b\n"
    "U1 = 100, Phase A\n"
    "# other sections are ignored\n"
    "[DI]\n"
    "D1 = 1\n"
    "[ALARM]\n"
    "A2 = 7\n"
    "A1 = 200,x\n";

TEST(ModelIniSections, DeviceStoresAndLogsBothSections) {
  ScopedWorkDir dir;
  WriteFile("ini/258.ini", kFirstIni);
  ModelDevice device(258);
  {
    // The capture has a scope of its own, so it ends before the second one starts.
    CoutCapture out;
    ASSERT_NO_THROW(device.InitSetting(Json::Value(Json::objectValue)));
    // Alarm lines follow the file, A2 before A1, while the AI lines follow the sorted map, U1
    // before U2. The blank in "name: Phase A" belongs to the stored name; "name:a,b" has none.
    EXPECT_EQ(out.Lines(), (std::vector<std::string>{
                               "parse ini/yaml filename:./ini/258.ini",
                               "alarmSignalIdMap_ A2 : 7",
                               "alarmSignalIdMap_ A1 : 200",
                               "AI 258",
                               "first:U1 second:100 name: Phase A",
                               "first:U2 second:101 name:a,b",
                           }));
  }
  EXPECT_EQ(device.AiSignals(),
            (ModelDevice::AiSignalMap{{"U1", {"100", " Phase A"}}, {"U2", {"101", "a,b"}}}));
  EXPECT_EQ(device.AlarmSignalIds(),
            (std::map<std::string, std::string>{{"A1", "200"}, {"A2", "7"}}));
  EXPECT_EQ(device.HostInitSettingCalls(), 1u);

  // A second call adds and overwrites; keys it lacks stay.
  WriteFile("ini/258.ini", "[AI]\nU1 = 300,new\nU0 = 5\n[ALARM]\nA3 = 9\n");
  CoutCapture out;
  ASSERT_NO_THROW(device.InitSetting(Json::Value(Json::objectValue)));
  // The AI lines list the whole map, so U2 appears although this file lacks it. The alarm lines
  // show just the entry read now, A3, though A1 and A2 are still stored.
  EXPECT_EQ(out.Lines(), (std::vector<std::string>{
                             "parse ini/yaml filename:./ini/258.ini",
                             "alarmSignalIdMap_ A3 : 9",
                             "AI 258",
                             "first:U0 second:5 name:5",
                             "first:U1 second:300 name:new",
                             "first:U2 second:101 name:a,b",
                         }));
  EXPECT_EQ(device.AlarmSignalIds(),
            (std::map<std::string, std::string>{{"A1", "200"}, {"A2", "7"}, {"A3", "9"}}));
  EXPECT_EQ(device.HostInitSettingCalls(), 2u);
}

TEST(ModelIniSections, FileWithoutAlarmKeepsTheAiEntriesAndRaises) {
  ScopedWorkDir dir;
  WriteFile("ini/258.ini", "[AI]\nU1 = 100,a\n[DI]\nD1 = 1\n");
  ModelDevice device(258);
  {
    CoutCapture out;
    try {
      device.InitSetting(Json::Value(Json::objectValue));
      FAIL() << "no error";
    } catch (const pt::ptree_bad_path& e) {
      EXPECT_STREQ(e.what(), "./ini/258.ini: No such node (ALARM)");
    }
    // The error comes before any alarm line and before the AI listing, so the file name is all
    // that was printed.
    EXPECT_EQ(out.Lines(), std::vector<std::string>{"parse ini/yaml filename:./ini/258.ini"});
  }
  // The AI entries are stored before the missing [ALARM] raises, so a failed call can leave a
  // partial update.
  EXPECT_EQ(device.AiSignals(), (ModelDevice::AiSignalMap{{"U1", {"100", "a"}}}));
  EXPECT_TRUE(device.AlarmSignalIds().empty());
  EXPECT_EQ(device.HostInitSettingCalls(), 0u);
  EXPECT_TRUE(device.MutexFree());

  WriteFile("ini/258.ini", "[AI]\nU2 = 2,b\n[ALARM]\nA1 = 1\n");
  CoutCapture out;
  ASSERT_NO_THROW(device.InitSetting(Json::Value(Json::objectValue)));
  // Two entries: U1 left by the failed call and U2 from this one.
  EXPECT_EQ(device.AiSignals().size(), 2u);
  EXPECT_EQ(device.AlarmSignalIds().size(), 1u);
  EXPECT_EQ(device.HostInitSettingCalls(), 1u);
}

TEST(ModelIniSections, ReaderErrorsNameFileAndLineAndLeaveTheDeviceUsable) {
  struct Case {
    const char* name;
    const char* text;  // null: `special` named like the file
    const char* what;
    // Looked at only when text is null; cases that give text leave it at the default.
    enum { kDirectory, kFifo, kDevice } special = kDirectory;
  };
  const std::vector<Case> cases = {
      {"not INI", "[AI]\nU1 = 1\nno equals sign\n", "./ini/258.ini(3): '=' character not found in line"},
      {"unmatched bracket", "[AI\n", "./ini/258.ini(1): unmatched '['"},
      {"duplicate section", "[AI]\nU1 = 1\n[ALARM]\nA1 = 1\n[AI]\nU2 = 2\n",
       "./ini/258.ini(5): duplicate section name"},
      {"duplicate key", "[AI]\nU1 = 1\nU1 = 2\n[ALARM]\nA1 = 1\n",
       "./ini/258.ini(3): duplicate key name"},
      {"no [AI]", "[ALARM]\nA1 = 1\n", "./ini/258.ini: No such node (AI)"},
      // The reader drops a section without entries.
      {"empty [ALARM]", "[AI]\nU1 = 1\n[ALARM]\n", "./ini/258.ini: No such node (ALARM)"},
      // Refused before anything is read: never a hang, never endless input.
      {"directory", nullptr, "./ini/258.ini: not a regular file"},
      {"FIFO", nullptr, "./ini/258.ini: not a regular file", Case::kFifo},
      {"/dev/zero", nullptr, "./ini/258.ini: not a regular file", Case::kDevice},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedWorkDir dir;
    if (c.text == nullptr && c.special == Case::kDirectory) {
      MakeDirectory("ini/258.ini");
    } else if (c.text == nullptr) {
      // Neither mkfifo nor create_symlink makes the parent directory.
      MakeDirectory("ini");
      if (c.special == Case::kFifo) {
        ASSERT_EQ(::mkfifo("ini/258.ini", 0600), 0);
      } else {
        std::filesystem::create_symlink("/dev/zero", "ini/258.ini");
      }
    } else {
      WriteFile("ini/258.ini", c.text);
    }
    ModelDevice device(258);
    CoutCapture out;
    // ptree_error is the common base of the reader's errors and of ptree_bad_path, so one handler
    // serves all cases. ADD_FAILURE lets the remaining cases run, where FAIL would leave the test.
    try {
      device.InitSetting(Json::Value(Json::objectValue));
      ADD_FAILURE() << "no error";
    } catch (const pt::ptree_error& e) {
      EXPECT_STREQ(e.what(), c.what);
    }
    EXPECT_EQ(device.HostInitSettingCalls(), 0u);
    EXPECT_TRUE(device.MutexFree());
    // The special file has to go first: opening a FIFO for writing can block, and writing through
    // the link would reach /dev/zero. remove() deletes the link, not its target.
    if (c.text == nullptr) std::filesystem::remove("ini/258.ini");
    WriteFile("ini/258.ini", "[AI]\nU9 = 9,z\n[ALARM]\nA9 = 9\n");
    ASSERT_NO_THROW(device.InitSetting(Json::Value(Json::objectValue)));
    // Looks for U9 alone, because a failed call may have stored AI entries already, as U1 in the
    // empty [ALARM] case.
    EXPECT_EQ(device.AiSignals().count("U9"), 1u);
    EXPECT_EQ(device.HostInitSettingCalls(), 1u);
  }
}

}  // namespace
