// The site check against real agents: one verdict and cause per cabinet,
// the summary line, the JSON form and the exit statuses.

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <csignal>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/value.h>

#include "sim/cabinet_profile.h"
#include "sim/loopback_udp.h"
#include "sim/snmpd_agent.h"
#include "support/device_support.h"
#include "support/fchost_run.h"

namespace {

using fc_test::FchostRun;
using fc_test::Lines;
using fc_test::ReadFile;
using fc_test::WriteFile;

constexpr const char* kAuth = "site-Auth-1234";
constexpr const char* kPriv = "site-Priv-5678";

sim::UsmUser Monitor(const std::string& auth) {
  return {"monitor", sim::UsmUser::Level::kPriv, "SHA-256", auth, "AES", kPriv};
}

// The agents of a small site: one answering both versions, one with another
// community and another passphrase for the same user, one without the
// user, and a port with nothing behind it.
struct Site {
  sim::SnmpdAgent answering{sim::CabinetVariables(), "Vantor57", {Monitor(kAuth)}};
  sim::SnmpdAgent otherCommunity{sim::CabinetVariables(), "not-ours", {Monitor("other-Auth-999")}};
  sim::SnmpdAgent noUser{sim::CabinetVariables(), "not-ours", {}};
  std::string dead = sim::LoopbackAddress(sim::FreeLoopbackPort());
};

struct Case {
  std::string address;
  std::string name;
  std::string verdict;
  std::string cause;  // a part of it
  std::string fields; // "116/116 fields"
};

// The line of `name`, by its first word.
std::string LineOf(const std::string& out, const std::string& name) {
  for (const std::string& line : Lines(out)) {
    if (line.rfind(name + " ", 0) == 0) return line;
  }
  return "";
}

void ExpectLines(const std::string& out, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string line = LineOf(out, c.name);
    ASSERT_NE(line, "") << out;
    EXPECT_NE(line.find("  " + c.verdict + " "), std::string::npos) << line;
    EXPECT_NE(line.find(c.cause), std::string::npos) << line;
    EXPECT_NE(line.find(c.fields), std::string::npos) << line;
  }
}

std::string TargetsFile(const std::vector<Case>& cases) {
  std::string text = "# a site\n\n";
  for (const Case& c : cases) text += c.address + "  " + c.name + "   # " + c.verdict + "\n";
  return text;
}

TEST(FchostSite, VerdictsAndCausesOfEachCabinet) {
  Site site;
  const std::vector<Case> v2c = {
      {site.answering.Address(), "answering", "ok", "137 requests", "116/116 fields"},
      {site.dead, "dead-port", "refused", "nothing listens on UDP port", "0/116 fields"},
      {site.otherCommunity.Address(), "other-community", "timeout",
       "usual causes: agent down, wrong address or port, wrong community", "0/116 fields"},
      // An empty label: no name server is asked (tests speak to loopback only).
      {"udp:cabinet..invalid:161", "unknown-name", "unknown-host",
       "the name 'cabinet..invalid' does not resolve", "0/116 fields"},
  };
  const std::vector<Case> v3 = {
      {site.answering.Address(), "answering", "ok", "", "?/116 fields"},
      {site.otherCommunity.Address(), "wrong-passphrase", "auth-failure",
       "Authentication failure (wrong digest): the authentication passphrase or protocol does "
       "not match the agent's for user 'monitor'",
       "0/116 fields"},
      {site.noUser.Address(), "no-such-user", "unknown-user",
       "Unknown user name: the agent has no SNMPv3 user 'monitor'", "0/116 fields"},
      {site.dead, "dead-port", "refused", "(the system answered port unreachable)",
       "0/116 fields"},
  };
  struct Run {
    const char* label;
    std::vector<Case> cases;
    std::vector<std::string> flags;
    int status;
    std::string summary;
  };
  const Run runs[] = {
      {"SNMPv2c", v2c, {}, 2, "4 cabinets: 1 ok, "},
      {"SNMPv3", v3, {"--user", "monitor", "--secrets", "secrets.json"}, 1, "4 cabinets: 1 ok, "},
  };
  for (const Run& r : runs) {
    SCOPED_TRACE(r.label);
    FchostRun run;
    WriteFile(run.Path("site.txt"), TargetsFile(r.cases));
    WriteFile(run.Path("secrets.json"), std::string(R"({"snmp_auth_passphrase":")") + kAuth +
                                            R"(","snmp_priv_passphrase":")" + kPriv + R"("})");
    ASSERT_EQ(::chmod(run.Path("secrets.json").c_str(), 0600), 0);
    std::vector<std::string> args = {"--targets", "site.txt", "--timeout-ms", "400",
                                     "--retries", "0"};
    args.insert(args.end(), r.flags.begin(), r.flags.end());
    EXPECT_EQ(run.Run(args), r.status) << run.Err();
    const std::string out = run.Out();
    ExpectLines(out, r.cases);
    const auto lines = Lines(out);
    ASSERT_EQ(lines.size(), r.cases.size() + 1) << out;  // nothing but the site's lines
    EXPECT_EQ(lines.back().rfind(r.summary, 0), 0u) << lines.back();
    EXPECT_EQ(out.find(kAuth), std::string::npos);
    EXPECT_EQ(run.Err().find(kAuth), std::string::npos);
  }
}

TEST(FchostSite, JsonObjectsOnStandardOutputAndTheSummaryOnStandardError) {
  Site site;
  FchostRun run;
  WriteFile(run.Path("site.txt"), site.answering.Address() + " A\n" + site.dead + " B\n" +
                                      site.answering.TcpAddress() + "\n");
  EXPECT_EQ(run.Run({"--targets", "site.txt", "--json", "--timeout-ms", "400", "--retries", "0"}),
            1);
  std::map<std::string, Json::Value> byCabinet;
  for (const std::string& line : Lines(run.Out())) {
    const Json::Value object = fc_test::ParseJson(line);
    byCabinet[object["cabinet"].asString()] = object;
  }
  ASSERT_EQ(byCabinet.size(), 3u) << run.Out();
  EXPECT_EQ(byCabinet["A"]["verdict"].asString(), "ok");
  EXPECT_EQ(byCabinet["A"]["fields"].asUInt(), 116u);
  EXPECT_EQ(byCabinet["A"]["requests"].asUInt(), 137u);
  EXPECT_EQ(byCabinet["A"]["line"].asUInt(), 1u);
  EXPECT_EQ(byCabinet["B"]["verdict"].asString(), "refused");
  EXPECT_EQ(byCabinet["B"]["address"].asString(), site.dead);
  EXPECT_TRUE(byCabinet["B"]["seconds"].isNumeric());
  // A nameless cabinet goes by its address; TCP is refused as such.
  const std::string tcp = site.answering.TcpAddress();
  EXPECT_EQ(byCabinet[tcp]["verdict"].asString(), "refused");
  EXPECT_NE(byCabinet[tcp]["cause"].asString().find("the TCP connection to 127.0.0.1 port"),
            std::string::npos);
  EXPECT_NE(run.Err().find("fchost: 3 cabinets: 1 ok, 2 refused, in "), std::string::npos)
      << run.Err();
}

TEST(FchostSite, ExitStatusesAndUnusableTargets) {
  Site site;
  struct Case {
    const char* label;
    std::string targets;
    std::vector<std::string> flags;
    int status;
    std::string err;  // a part of the standard error
  };
  const Case cases[] = {
      {"a port that is no number", site.answering.Address() + "\n" + site.answering.Address() + "x\n", {}, 2,
       "fchost: site.txt:2: " + site.answering.Address() + "x: port '"},
      {"every cabinet answers", site.answering.Address() + " a\n", {}, 0, ""},
      {"one fails", site.answering.Address() + " a\n" + site.dead + " b\n", {}, 1, ""},
      {"the same address twice", site.dead + "\n# comment\n" + site.dead + " again\n", {}, 2,
       "fchost: site.txt:3: " + site.dead + " is already the cabinet of line 1\n"},
      {"another transport", "dtlsudp:127.0.0.1:161\n", {}, 2,
       "fchost: site.txt:1: dtlsudp:127.0.0.1:161: transport 'dtlsudp' is not one fchost or the "
       "plug-in uses"},
      {"no cabinets", "# nothing\n\n", {}, 2, "fchost: site.txt: no cabinets (one address a line)\n"},
      {"settings the plug-in refuses", site.dead + "\n", {"--user", "monitor"}, 2,
       "feedercabinet: settings refused: appSetting.snmp_auth_passphrase: "},
      {"with --address", site.dead + "\n", {"--address", site.dead}, 2,
       "fchost: --targets checks every cabinet of its file once; --address cannot go with it\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    FchostRun run;
    WriteFile(run.Path("site.txt"), c.targets);
    std::vector<std::string> args = {"--targets", "site.txt", "--timeout-ms", "400"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    EXPECT_EQ(run.Run(args), c.status) << run.Err();
    EXPECT_NE(run.Err().find(c.err), std::string::npos) << run.Err();
  }
}

TEST(FchostSite, ProgressOnlyWhileStandardErrorIsATerminal) {
  Site site;
  FchostRun files;  // for its directory, and a run with files only
  WriteFile(files.Path("site.txt"), site.answering.Address() + " a\n" + site.dead + " b\n");
  EXPECT_EQ(files.Run({"--targets", "site.txt"}), 1);
  EXPECT_EQ(files.Err().find("cabinets checked"), std::string::npos) << files.Err();

  int terminal = -1;
  const std::string fchost = std::string(FC_BUILD_DIR) + "/fchost";
  const std::string dir = files.Path("").string();
  const std::string out = files.Path("tty-stdout").string();
  const pid_t pid = ::forkpty(&terminal, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, STDOUT_FILENO);
    if (::chdir(dir.c_str()) != 0) ::_exit(126);
    ::execl(fchost.c_str(), fchost.c_str(), "--targets", "site.txt", nullptr);
    ::_exit(127);
  }
  std::string shown;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(terminal, buffer, sizeof(buffer));
    if (got <= 0) break;  // EIO once fchost has closed its side
    shown.append(buffer, static_cast<std::size_t>(got));
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(terminal);
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_NE(shown.find("fchost: 2 of 2 cabinets checked, 1 failed, "), std::string::npos) << shown;
  EXPECT_NE(shown.find("\r\033[K"), std::string::npos);
  EXPECT_NE(shown.find("parse ini/yaml filename:"), std::string::npos);  // the plug-in's lines
  const std::string table = ReadFile(out);
  EXPECT_EQ(Lines(table).size(), 3u) << table;
  EXPECT_EQ(table.find("checked"), std::string::npos);
}

TEST(FchostSite, CabinetsThatDoNotAnswerAProbeAreCheckedFirst) {
  Site site;
  const sim::LoopbackUdpSocket silent;  // bound, never answers
  FchostRun run;
  WriteFile(run.Path("site.txt"), site.answering.Address() + " first-in-file\n" +
                                      sim::LoopbackAddress(silent.port()) + " silent\n");
  EXPECT_EQ(run.Run({"--targets", "site.txt", "--parallel", "1", "--timeout-ms", "300",
                     "--retries", "0"}),
            1);
  const auto lines = Lines(run.Out());
  ASSERT_EQ(lines.size(), 3u) << run.Out();
  EXPECT_EQ(lines[0].rfind("silent ", 0), 0u) << run.Out();
  EXPECT_EQ(lines[1].rfind("first-in-file ", 0), 0u) << run.Out();
}

TEST(FchostSite, ASignalDestroysEveryDeviceAndEndsWithTheSummary) {
  // Bound but never read: every request waits its full 10 s.
  std::vector<std::unique_ptr<sim::LoopbackUdpSocket>> silent;
  std::string targets;
  for (int i = 0; i < 4; ++i) {
    silent.push_back(std::make_unique<sim::LoopbackUdpSocket>());
    targets += sim::LoopbackAddress(silent.back()->port()) + " quiet-" + std::to_string(i) + "\n";
  }
  FchostRun run;
  WriteFile(run.Path("site.txt"), targets);
  run.Start({"--targets", "site.txt", "--parallel", "2"});
  // Two devices have sent their first request (fchost's own probes come
  // too, as gets).
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(fc_test::AWalkRequestArrives(silent[i]->fd())) << i;
  const auto sent = std::chrono::steady_clock::now();
  ASSERT_EQ(::kill(run.Pid(), SIGINT), 0);
  EXPECT_EQ(run.Wait(), 128 + SIGINT);
  EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(1));
  const std::string out = run.Out();
  EXPECT_NE(out.find("4 cabinets: 2 stopped, 2 not checked, in "), std::string::npos) << out;
  EXPECT_NE(LineOf(out, "quiet-0").find("  stopped "), std::string::npos) << out;
}

}  // namespace
