// The Debian package end to end: built by cpack from this build tree into a
// directory of its own, its files and fields checked, then unpacked into a
// scratch root whose fchost and plug-in read the simulated cabinet.
//
// Only plain builds are packaged: a sanitizer build's binaries are no
// product, and they would depend on the sanitizer run-time libraries.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/value.h>

#include "fc_install_layout.h"
#include "fc_version.h"
#include "record/field_map.h"
#include "support/child_exit.h"
#include "support/device_support.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define FC_SANITIZED_BUILD 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
#define FC_SANITIZED_BUILD 1
#endif
#endif

namespace {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool InPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    if (!dir.empty() && ::access((fs::path(dir) / program).c_str(), X_OK) == 0) return true;
  }
  return false;
}

struct Outcome {
  int status;          // exit status; -1 after a signal or the time limit
  std::string output;  // standard output and error
};

// A scratch directory; every command runs in it, and the package build and
// the unpacked package live under it, so parallel runs share nothing but
// the build tree's install_manifest.txt, which the install step of every
// cpack run rewrites and nothing here reads.
class Scratch {
 public:
  Scratch() {
    std::string pattern = (fs::temp_directory_path() / "fc-package-itest-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) dir_ = fs::canonical(pattern);
  }
  ~Scratch() {
    std::error_code ignored;
    if (!dir_.empty()) fs::remove_all(dir_, ignored);
  }

  const fs::path& Dir() const { return dir_; }

  // Runs argv[0] (looked up in PATH) in the scratch directory, without
  // library path overrides from the environment.
  Outcome Command(const std::vector<std::string>& args,
                  std::chrono::seconds limit = std::chrono::seconds(240)) const {
    std::vector<std::string> argv = args;
    std::vector<char*> raw;
    for (auto& arg : argv) raw.push_back(arg.data());
    raw.push_back(nullptr);
    const std::string out = (dir_ / "command-output").string();
    const std::string dir = dir_.string();
    const pid_t pid = ::fork();
    if (pid == 0) {
      FILE* file = std::fopen(out.c_str(), "w");
      if (file == nullptr || ::chdir(dir.c_str()) != 0) ::_exit(126);
      ::dup2(fileno(file), STDOUT_FILENO);
      ::dup2(fileno(file), STDERR_FILENO);
      ::unsetenv("LD_LIBRARY_PATH");
      ::unsetenv("LD_PRELOAD");
      ::execvp(raw[0], raw.data());
      ::_exit(127);
    }
    Outcome run{-1, ""};
    if (pid < 0) return run;
    const std::optional<int> status = fc_test::WaitForChild(pid, limit);
    if (!status) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      run.output = ReadFile(out) + "\n(killed after " + std::to_string(limit.count()) + " s)";
      return run;
    }
    run.status = WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
    run.output = ReadFile(out);
    return run;
  }

 private:
  fs::path dir_;
};

// Why this tree cannot build and unpack a package; empty when it can.
std::string SkipReason() {
#ifdef FC_SANITIZED_BUILD
  return "sanitizer build: only plain builds are packaged";
#else
  if (!InPath("dpkg-deb")) {
    return "dpkg-deb not found: no Debian package can be built or unpacked here "
           "(scripts/install-deps installs what is needed)";
  }
  return "";
#endif
}

// cpack with this tree's configuration, the package in `scratch`/out. cpack
// first brings the tree up to date (its preinstall step), which changes
// nothing in a built tree.
fs::path BuildPackage(const Scratch& scratch) {
  const Outcome arch = scratch.Command({"dpkg", "--print-architecture"});
  EXPECT_EQ(arch.status, 0) << arch.output;
  const Outcome cpack =
      scratch.Command({FC_CPACK_COMMAND, "-G", "DEB", "-B", (scratch.Dir() / "out").string(),
                       "--config", FC_BUILD_DIR "/CPackConfig.cmake"});
  EXPECT_EQ(cpack.status, 0) << cpack.output;
  const std::string name =
      std::string("feedercabinet_") + FC_VERSION + "_" + Lines(arch.output).at(0) + ".deb";
  const fs::path deb = scratch.Dir() / "out" / name;
  EXPECT_TRUE(fs::is_regular_file(deb)) << "no " << name << " in:\n" << cpack.output;
  return deb;
}

std::string Field(const Scratch& scratch, const fs::path& deb, const std::string& field) {
  const Outcome run = scratch.Command({"dpkg-deb", "--field", deb.string(), field});
  EXPECT_EQ(run.status, 0) << run.output;
  const auto lines = Lines(run.output);
  return lines.empty() ? "" : lines[0];
}

std::vector<std::string> Split(const std::string& text, const std::string& separator) {
  std::vector<std::string> parts;
  std::size_t at = 0;
  for (std::size_t next; (next = text.find(separator, at)) != std::string::npos;) {
    parts.push_back(text.substr(at, next - at));
    at = next + separator.size();
  }
  if (!text.empty()) parts.push_back(text.substr(at));
  return parts;
}

const std::string kPrefix = FC_PACKAGE_PREFIX;  // "usr"
const std::string kPluginDir = kPrefix + "/" FC_INSTALL_PLUGINDIR;
const std::string kDocDir = kPrefix + "/" FC_INSTALL_DOCDIR;

TEST(Package, HoldsItsFilesDependsOnItsLibrariesAndRunsUnpacked) {
  if (const std::string why = SkipReason(); !why.empty()) GTEST_SKIP() << why;
  Scratch scratch;
  ASSERT_FALSE(scratch.Dir().empty());
  const fs::path deb = BuildPackage(scratch);
  ASSERT_TRUE(fs::is_regular_file(deb));

  // Regular files with their modes; everything owned by root.
  const Outcome contents = scratch.Command({"dpkg-deb", "--contents", deb.string()});
  ASSERT_EQ(contents.status, 0) << contents.output;
  std::map<std::string, std::string> files;
  for (const std::string& line : Lines(contents.output)) {
    std::istringstream fields(line);
    std::string mode, owner, path;
    fields >> mode >> owner;
    for (std::string word; fields >> word;) path = word;
    EXPECT_EQ(owner, "root/root") << line;
    if (mode.at(0) == '-') files[path.substr(path.find('/') + 1)] = mode;
  }
  const std::string data = "-rw-r--r--";
  EXPECT_EQ(files, (std::map<std::string, std::string>{
                       {kPrefix + "/" FC_INSTALL_BINDIR "/fchost", "-rwxr-xr-x"},
                       {kPluginDir + "/feedercabinet.so", data},
                       {kPluginDir + "/libhostframework.so", data},
                       {kDocDir + "/README.md", data},
                       {kDocDir + "/changelog.gz", data},
                       {kDocDir + "/copyright", data},
                       {kDocDir + "/settings.json", data},
                       {kDocDir + "/ini/feedercabinet.ini", data},
                       {kDocDir + "/docs/operators.md", data},
                       {kDocDir + "/docs/integrators.md", data},
                       {kDocDir + "/docs/benchmarks.md", data},
                       {kDocDir + "/docs/design.md", data},
                       {kPrefix + "/" FC_INSTALL_MANDIR "/man1/fchost.1.gz", data}}));

  EXPECT_EQ(Field(scratch, deb, "Package"), "feedercabinet");
  EXPECT_EQ(Field(scratch, deb, "Version"), FC_VERSION);
  EXPECT_EQ(Field(scratch, deb, "Suggests"), "snmpd, snmp");

  const Outcome unpack = scratch.Command({"dpkg-deb", "--extract", deb.string(), "root"});
  ASSERT_EQ(unpack.status, 0) << unpack.output;
  const fs::path root = scratch.Dir() / "root";
  const fs::path fchost = root / kPrefix / FC_INSTALL_BINDIR / "fchost";

  // The binaries find their private libraries from their own place only;
  // nothing points back into the build tree.
  bool linksDateTime = false;
  for (const std::string name : {"fchost", "feedercabinet.so", "libhostframework.so"}) {
    const fs::path file = name == "fchost" ? fchost : root / kPluginDir / name;
    const Outcome dynamic = scratch.Command({"readelf", "--dynamic", file.string()});
    ASSERT_EQ(dynamic.status, 0) << dynamic.output;
    for (const std::string& line : Lines(dynamic.output)) {
      EXPECT_EQ(line.find("(RPATH)"), std::string::npos) << name << ": " << line;
      if (line.find("(RUNPATH)") != std::string::npos) {
        EXPECT_NE(line.find("runpath: [$ORIGIN"), std::string::npos) << name << ": " << line;
      }
      linksDateTime = linksDateTime || line.find("[libboost_date_time") != std::string::npos;
    }
  }

  // What dpkg-shlibdeps found: the libraries linked, each with a version.
  std::set<std::string> depends;
  for (const std::string& entry : Split(Field(scratch, deb, "Depends"), ", ")) {
    EXPECT_TRUE(std::regex_match(entry, std::regex(R"([a-z0-9.+-]+ \(>= [^)]+\))"))) << entry;
    const std::string name = entry.substr(0, entry.find(' '));
    depends.insert(std::regex_replace(
        name, std::regex(R"(^(libsnmp|libjsoncpp|libboost-date-time)[0-9.]+$)"), "$1*"));
  }
  std::set<std::string> expected = {"libc6", "libgcc-s1", "libstdc++6", "libsnmp*",
                                    "libjsoncpp*"};
  if (linksDateTime) expected.insert("libboost-date-time*");
  EXPECT_EQ(depends, expected);

  const Outcome changelog =
      scratch.Command({"gzip", "-dc", (root / kDocDir / "changelog.gz").string()});
  ASSERT_EQ(changelog.status, 0) << changelog.output;
  EXPECT_EQ(changelog.output.rfind(std::string("feedercabinet (") + FC_VERSION + ") ", 0), 0u)
      << "the changelog's first entry is not this version:\n" << changelog.output;

  // Without --plugin the unpacked fchost loads the unpacked plug-in.
  const Outcome version = scratch.Command({fchost.string(), "--version"});
  EXPECT_EQ(version.status, 0) << version.output;
  EXPECT_EQ(version.output, std::string("fchost ") + FC_VERSION + "\nfeedercabinet.so " +
                                FC_VERSION + " (" + (root / kPluginDir).string() +
                                "/feedercabinet.so)\n");

  // The simulated cabinet, with the example settings and model file.
  const fs::path doc = root / kDocDir;
  const Outcome read = scratch.Command({fchost.string(), "--workdir", doc.string(), "--settings",
                                        (doc / "settings.json").string(), "--records",
                                        (scratch.Dir() / "records.jsonl").string()});
  ASSERT_EQ(read.status, 0) << read.output;
  EXPECT_NE(read.output.find("parse ini/yaml filename:./ini/feedercabinet.ini\n"),
            std::string::npos)
      << read.output;
  // The example's signal, its value checked under its derived id.
  EXPECT_NE(read.output.find("CheckThreshold(id \"0416001011\", name \"Phase voltage L1\", "
                             "value 230.4,"),
            std::string::npos)
      << read.output;
  const auto records = Lines(ReadFile(scratch.Dir() / "records.jsonl"));
  ASSERT_EQ(records.size(), 1u);
  const Json::Value record = fc_test::ParseJson(records[0]);
  // data_id, sample_time, duration_ms, requests, cut, names, alarms, cleared,
  // reports and the fields.
  EXPECT_EQ(record.size(), 9u + fc::kFieldCount);
  EXPECT_EQ(record["names"]["t1_c07"].asString(), "Phase voltage L1");  // the example's
  for (const fc::FieldEntry& field : fc::kFieldMap) {
    EXPECT_TRUE(record.isMember(field.name)) << field.name;
  }
  EXPECT_EQ(record["t1_c05"].asString(), "FDC-630/3P-R2");
}

TEST(Package, LintianReportsNoError) {
  if (const std::string why = SkipReason(); !why.empty()) GTEST_SKIP() << why;
  if (!InPath("lintian")) GTEST_SKIP() << "lintian not found (scripts/install-deps installs it)";
  Scratch scratch;
  ASSERT_FALSE(scratch.Dir().empty());
  const fs::path deb = BuildPackage(scratch);
  ASSERT_TRUE(fs::is_regular_file(deb));
  const Outcome lintian = scratch.Command({"lintian", "--fail-on", "error", deb.string()});
  EXPECT_EQ(lintian.status, 0) << lintian.output;
  for (const std::string& line : Lines(lintian.output)) {
    EXPECT_NE(line.rfind("E: ", 0), 0u) << line;
  }
}

}  // namespace
