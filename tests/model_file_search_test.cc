/*
 * Checks how a device finds its model file: a list of eight paths is built from the data id and
 * the model name, the first one that exists wins, and its extension decides how it is treated. The
 * search takes its existence check as a callback, so the order is tested without a disk. The
 * device tests then use real files in a scoped working directory, because the paths are relative,
 * and read the outcome from the printed lines and the signal tables.
 */
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "model/model_file_search.h"
#include "support/model_fixtures.h"
#include "support/output_capture.h"
#include "support/scoped_workdir.h"

namespace {

using fc_test::CoutCapture;
using model_test::MakeDirectory;
using model_test::ModelDevice;
using fc_test::ScopedWorkDir;
using model_test::WriteFile;

// The directory weighs most, then the data id before the model name, then yaml before ini. The
// cases below pick entries by index, so a change in the order changes their meaning.
const std::vector<std::string> kCandidates258 = {
    "./ini/258.yaml",        "./ini/258.ini",
    "./ini/feedercabinet.yaml", "./ini/feedercabinet.ini",
    "./ini/ovanti/258.yaml", "./ini/ovanti/258.ini",
    "./ini/ovanti/feedercabinet.yaml", "./ini/ovanti/feedercabinet.ini",
};

TEST(ModelFileSearch, CandidatesInSearchOrder) {
  EXPECT_EQ(fc::DataIdText(258), "258");
  // The largest 32-bit value shows that the id is written as unsigned; as a signed number it would
  // read -1.
  EXPECT_EQ(fc::DataIdText(4294967295u), "4294967295");
  EXPECT_EQ(fc::ModelFileCandidates("258", "feedercabinet"), kCandidates258);
}

TEST(ModelFileSearch, FirstExistingCandidateEndsTheSearch) {
  struct Case {
    std::vector<std::string> existing;
    std::string found;
    std::size_t tried;
  };
  // `tried` is the index of the found path plus one: with entries 2 and 5 present, the search asks
  // about 0, 1 and 2 and stops. With none present it asks about all eight and returns an empty
  // path.
  const std::vector<Case> cases = {
      {{}, "", 8},
      {{kCandidates258[7]}, kCandidates258[7], 8},
      {{kCandidates258[1], kCandidates258[0]}, kCandidates258[0], 1},
      {{kCandidates258[2], kCandidates258[5]}, kCandidates258[2], 3},
      {{kCandidates258[6], kCandidates258[4]}, kCandidates258[4], 5},
  };
  for (const Case& c : cases) {
    std::vector<std::string> tried;
    const std::string found = fc::FindModelFile(kCandidates258, [&](const std::string& path) {
      tried.push_back(path);
      for (const auto& e : c.existing) {
        if (e == path) return true;
      }
      return false;
    });
    EXPECT_EQ(found, c.found);
    // Compares the paths asked about as well as their number, so a skipped or repeated candidate
    // fails.
    EXPECT_EQ(tried, std::vector<std::string>(kCandidates258.begin(),
                                              kCandidates258.begin() + c.tried));
  }
}

TEST(ModelFileSearch, KindByExtension) {
  EXPECT_EQ(fc::KindOfModelFile(""), fc::ModelFileKind::kNone);
  EXPECT_EQ(fc::KindOfModelFile("./ini/1.yaml"), fc::ModelFileKind::kYaml);
  EXPECT_EQ(fc::KindOfModelFile("./ini/1.ini"), fc::ModelFileKind::kIni);
  // Only the full "yaml" ending counts; "yml" is treated like the empty path of a failed search.
  EXPECT_EQ(fc::KindOfModelFile("./ini/1.yml"), fc::ModelFileKind::kNone);
}

const char kGoodIni[] = "[AI]\nU1 = 100,Phase A\n[ALARM]\nA1 = 200\n";
// Reading this one would throw: it proves a file was not opened.
const char kBadIni[] = "not ini at all\n";

TEST(ModelFileSearch, DeviceTakesTheFirstCandidateInItsWorkingDirectory) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, const char*>> files;  // null text: a directory
    std::vector<std::string> lines;
  };
  // The alarm line comes first although the file lists its [AI] section first.
  const std::vector<std::string> readGood = {"alarmSignalIdMap_ A1 : 200", "AI 258",
                                             "first:U1 second:100 name:Phase A"};
  auto read = [&](const std::string& path) {
    std::vector<std::string> lines = {"parse ini/yaml filename:" + path};
    lines.insert(lines.end(), readGood.begin(), readGood.end());
    return lines;
  };
  // The files that must not be read hold the bad text, so opening the wrong one would throw and
  // fail the case. A yaml path is found and logged but its text is not parsed as ini, and the
  // tables stay empty.
  const std::vector<Case> cases = {
      {"yaml before ini",
       {{"ini/258.yaml", kBadIni}, {"ini/258.ini", kBadIni}},
       {"parse ini/yaml filename:./ini/258.yaml", "AI 258"}},
      {"id before model",
       {{"ini/feedercabinet.yaml", kBadIni}, {"ini/258.ini", kGoodIni}},
       read("./ini/258.ini")},
      {"ini before ini/ovanti",
       {{"ini/ovanti/258.yaml", kBadIni}, {"ini/feedercabinet.ini", kGoodIni}},
       read("./ini/feedercabinet.ini")},
      {"a directory counts as found",
       {{"ini/258.yaml", nullptr}, {"ini/258.ini", kBadIni}},
       {"parse ini/yaml filename:./ini/258.yaml", "AI 258"}},
      {"last candidate",
       {{"ini/ovanti/feedercabinet.ini", kGoodIni}, {"ini/ovanti/x.ini", kBadIni}},
       read("./ini/ovanti/feedercabinet.ini")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedWorkDir dir;
    for (const auto& [path, text] : c.files) {
      if (text == nullptr) {
        MakeDirectory(path);
      } else {
        WriteFile(path, text);
      }
    }
    ModelDevice device(258);
    CoutCapture out;
    ASSERT_NO_THROW(device.InitSetting(Json::Value(Json::objectValue)));
    EXPECT_EQ(out.Lines(), c.lines);
    EXPECT_EQ(device.HostInitSettingCalls(), 1u);
    // The cases that read the good file expect four lines, the others two, so the line count tells
    // which tables must be filled.
    if (c.lines.size() > 2) {
      EXPECT_EQ(device.AiSignals().size(), 1u);
      EXPECT_EQ(device.AlarmSignalIds().size(), 1u);
    } else {
      EXPECT_TRUE(device.AiSignals().empty());
      EXPECT_TRUE(device.AlarmSignalIds().empty());
    }
  }
}

TEST(ModelFileSearch, NothingFoundLogsBothLinesAndKeepsTheTables) {
  ScopedWorkDir dir;
  // The first call fills the tables from this file, which is then removed, so the second call can
  // show that a failed search leaves them alone.
  WriteFile("ini/258.ini", kGoodIni);
  ModelDevice device(258);
  {
    CoutCapture out;
    device.InitSetting(Json::Value(Json::objectValue));
  }
  ASSERT_EQ(::unlink("ini/258.ini"), 0);
  // Files named for another data id do not count.
  WriteFile("ini/25.ini", kBadIni);
  // 25 and 2580 share leading digits with 258, so a search that matched part of the name would
  // open one of them and throw.
  WriteFile("ini/ovanti/2580.ini", kBadIni);
  CoutCapture out;
  ASSERT_NO_THROW(device.InitSetting(Json::Value(Json::objectValue)));
  EXPECT_EQ(out.Lines(), (std::vector<std::string>{
                             "data_id:258 model:feedercabinet b ini not found",
                             "parse ini/yaml filename:",
                         }));
  EXPECT_EQ(out.Text().back(), '\n');
  EXPECT_EQ(device.AiSignals().count("U1"), 1u);
  EXPECT_EQ(device.AlarmSignalIds().count("A1"), 1u);
  EXPECT_EQ(device.HostInitSettingCalls(), 2u);
}

}  // namespace
