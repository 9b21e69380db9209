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
#include "support/net_namespace.h"
#include "support/tcp_peer.h"
#include "support/udp_relay.h"

namespace {

using fc_test::FchostRun;
using fc_test::Lines;
using fc_test::ReadFile;
using fc_test::WriteFile;

// Runs the fchost program against SNMP agents, relays and silent sockets on the loopback
// interface, and compares its output, log, files and exit status with what each cabinet should
// cause. A test writes a targets file into the directory of an FchostRun, starts the program there
// and picks each cabinet's line out by name. Agents, relays and sockets are local objects that
// have to live until the program has ended, as a closed port changes the verdict. The
// several-cycle tests use a relay that drops chosen walks, which makes failures come in known
// cycles.
constexpr const char* kAuth = "site-Auth-1234";
constexpr const char* kPriv = "site-Priv-5678";

// User name, protocols and privacy passphrase are fixed and the authentication passphrase varies,
// so two agents can know the same user and still disagree on the digest.
sim::UsmUser Monitor(const std::string& auth) {
  return {"monitor", sim::UsmUser::Level::kPriv, "SHA-256", auth, "AES", kPriv};
}

// The agents of a small site: one answering both versions, one with another
// community and another passphrase for the same user, one without the
// user, and a port with nothing behind it.
struct Site {
  sim::SnmpdAgent answering{sim::CabinetVariables(), "Vantor57", {Monitor(kAuth)}};
  // Differs from the first agent in both community and authentication passphrase, so the same
  // agent serves as the time-out under SNMPv2c and as the authentication failure under SNMPv3.
  sim::SnmpdAgent otherCommunity{sim::CabinetVariables(), "not-ours", {Monitor("other-Auth-999")}};
  sim::SnmpdAgent noUser{sim::CabinetVariables(), "not-ours", {}};
  std::string dead = sim::LoopbackAddress(sim::FreeLoopbackPort());
};

struct Case {
  std::string address;
  std::string name;
  std::string verdict;
  std::string cause;  // a part of it
  // Any further part of the line can stand here: the SNMPv3 run looks for "encrypted" instead of a
  // field count.
  std::string fields; // "116/116 fields"
};

// The line of `name`, by its first word.
std::string LineOf(const std::string& out, const std::string& name) {
  for (const std::string& line : Lines(out)) {
    // The space after the name keeps a name from matching a longer one that begins alike:
    // "no-route" must not find the line of "no-route-tcp".
    if (line.rfind(name + " ", 0) == 0) return line;
  }
  return "";
}

// A missing line ends this function, not the calling test, so the cases after it are skipped while
// the caller's own checks still run.
void ExpectLines(const std::string& out, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string line = LineOf(out, c.name);
    ASSERT_NE(line, "") << out;
    // Two spaces before and one after make the verdict stand as a column of its own, so a word
    // that merely occurs within the cause does not count.
    EXPECT_NE(line.find("  " + c.verdict + " "), std::string::npos) << line;
    EXPECT_NE(line.find(c.cause), std::string::npos) << line;
    EXPECT_NE(line.find(c.fields), std::string::npos) << line;
  }
}

// The lines for each cabinet: those before the first blank line.
std::vector<std::string> CabinetLines(const std::string& out) {
  std::vector<std::string> lines;
  for (const std::string& line : Lines(out)) {
    if (line.empty()) break;
    lines.push_back(line);
  }
  return lines;
}

std::string TargetsFile(const std::vector<Case>& cases) {
  std::string text = "# a site\n\n";
  // Puts a trailing comment behind each name. Together with the heading and the blank line above,
  // this makes every run also check that the reader skips them.
  for (const Case& c : cases) text += c.address + "  " + c.name + "   # " + c.verdict + "\n";
  return text;
}

TEST(FchostSite, VerdictsAndCausesOfEachCabinet) {
  Site site;
  // Under SNMPv2c a wrong community looks the same as an agent that is down, as neither sends an
  // answer. The cause can therefore only list the usual reasons.
  const std::vector<Case> v2c = {
      {site.answering.Address(), "answering", "ok",
       "137 requests  t1_c05=\"FDC-630/3P-R2\" t1_c06=\"FC63021120457\"", "116/116 fields"},
      {site.dead, "dead-port", "refused", "nothing listens on UDP port", "0/116 fields"},
      {site.otherCommunity.Address(), "other-community", "timeout",
       "usual causes: agent down, wrong address or port, wrong community", "0/116 fields"},
      // An empty label: no name server is asked (tests speak to loopback only).
      {"udp:cabinet..invalid:161", "unknown-name", "unknown-host",
       "the name 'cabinet..invalid' does not resolve", "0/116 fields"},
  };
  // The same agents under SNMPv3, where the community plays no part. An agent answers a wrong
  // digest or an unknown user with a report, so these failures get a verdict of their own instead
  // of a time-out.
  const std::vector<Case> v3 = {
      {site.answering.Address(), "answering", "ok", "t1_c06=\"FC63021120457\"", "encrypted"},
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
  // One failing cabinet is enough for status 1. The expected summary stops after the ok count,
  // because the order of failures with equal counts is not fixed.
  const Run runs[] = {
      {"SNMPv2c", v2c, {}, 1, "4 cabinets: 1 ok, "},
      {"SNMPv3", v3, {"--user", "monitor", "--secrets", "secrets.json"}, 1, "4 cabinets: 1 ok, "},
  };
  for (const Run& r : runs) {
    SCOPED_TRACE(r.label);
    // Each run has a directory of its own, so the log read below holds the lines of this run only.
    FchostRun run;
    WriteFile(run.Path("site.txt"), TargetsFile(r.cases));
    WriteFile(run.Path("secrets.json"), std::string(R"({"snmp_auth_passphrase":")") + kAuth +
                                            R"(","snmp_priv_passphrase":")" + kPriv + R"("})");
    // Leaves the file with the passphrases readable and writable by its owner alone.
    ASSERT_EQ(::chmod(run.Path("secrets.json").c_str(), 0600), 0);
    // One attempt of 400 ms keeps the silent cabinets from holding the test up for long.
    std::vector<std::string> args = {"--targets", "site.txt", "--timeout-ms", "400",
                                     "--retries", "0"};
    args.insert(args.end(), r.flags.begin(), r.flags.end());
    EXPECT_EQ(run.Run(args), r.status) << run.Err();
    const std::string out = run.Out();
    ExpectLines(out, r.cases);
    EXPECT_EQ(CabinetLines(out).size(), r.cases.size()) << out;
    const auto lines = Lines(out);
    // rfind with position 0 tests whether the line starts with the text. The summary is taken as
    // the last line of the output.
    EXPECT_EQ(lines.back().rfind(r.summary, 0), 0u) << lines.back();
    EXPECT_NE(lines.back().find("; timeout 400 ms, retries 0; the plug-in's lines are in " +
                                run.Path("fchost-plugin.log").string()),
              std::string::npos)
        << lines.back();
    // The plug-in's routine lines are in its log, not on the standard error.
    EXPECT_EQ(run.Err(), "");
    EXPECT_NE(ReadFile(run.Path("fchost-plugin.log")).find("parse ini/yaml filename:"),
              std::string::npos);
    // The authentication passphrase must appear neither in the output nor in the plug-in's log.
    EXPECT_EQ(out.find(kAuth), std::string::npos);
    EXPECT_EQ(ReadFile(run.Path("fchost-plugin.log")).find(kAuth), std::string::npos);
  }
}

TEST(FchostSite, JsonObjectsOnStandardOutputAndTheSummaryOnStandardError) {
  Site site;
  FchostRun run;
  // The third cabinet has no name and uses TCP on the answering agent's UDP address. It is a
  // target apart from the first because the transport differs.
  WriteFile(run.Path("site.txt"), site.answering.Address() + " A\n" + site.dead + " B\n" +
                                      site.answering.TcpAddress() + "\n");
  EXPECT_EQ(run.Run({"--targets", "site.txt", "--json", "--timeout-ms", "400", "--retries", "0"}),
            1);
  std::map<std::string, Json::Value> byCabinet;
  const auto objects = Lines(run.Out());
  ASSERT_FALSE(objects.empty());
  // Stops one short of the end, since the last line is the summary and has no cabinet name to file
  // it under. The check above makes sure that there is a last line.
  for (std::size_t i = 0; i + 1 < objects.size(); ++i) {
    const Json::Value object = fc_test::ParseJson(objects[i]);
    byCabinet[object["cabinet"].asString()] = object;
  }
  // Objects are filed by cabinet name, so two with the same name would replace one another and
  // show up as a count below 3.
  ASSERT_EQ(byCabinet.size(), 3u) << run.Out();
  // The last object sums the run up.
  const Json::Value summary = fc_test::ParseJson(objects.back())["summary"];
  EXPECT_EQ(summary["cabinets"].asUInt(), 3u) << objects.back();
  EXPECT_EQ(summary["verdicts"], fc_test::ParseJson(R"({"ok":1,"refused":2})"));
  EXPECT_EQ(summary["not_checked"].asUInt(), 0u);
  EXPECT_EQ(summary["cycles"].asUInt(), 1u);
  EXPECT_EQ(summary["timeout_ms"].asUInt(), 400u);
  EXPECT_EQ(summary["retries"].asUInt(), 0u);
  EXPECT_FALSE(summary["check_defaults"].asBool());
  EXPECT_EQ(summary["plugin_log"].asString(), run.Path("fchost-plugin.log").string());
  EXPECT_TRUE(summary["seconds"].isNumeric());
  EXPECT_EQ(summary["line"].asString().rfind("3 cabinets: 1 ok, 2 refused, in ", 0), 0u);
  EXPECT_EQ(byCabinet["A"]["verdict"].asString(), "ok");
  EXPECT_EQ(byCabinet["A"]["fields"].asUInt(), 116u);
  EXPECT_EQ(byCabinet["A"]["requests"].asUInt(), 137u);
  // The cabinet's line in the targets file, counted from 1.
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
  // With JSON on the standard output, the readable summary is the only line left for the standard
  // error.
  EXPECT_EQ(Lines(run.Err()).size(), 1u) << run.Err();
  EXPECT_EQ(byCabinet["A"]["t1_c06"].asString(), "FC63021120457");
  // Names the texts that the record could not hold in full; here it is one field.
  EXPECT_EQ(byCabinet["A"]["cut"], fc_test::ParseJson(R"(["t1_c56"])"));
  // A cabinet without a record has no value for a text field, so a reader finds null and not an
  // empty string.
  EXPECT_TRUE(byCabinet["B"]["t1_c06"].isNull());

  // The CSV rows: the JSON's columns, a header first; the names and the
  // last round's alarms and reports are the JSON's only.
  FchostRun csv;
  WriteFile(csv.Path("site.txt"), site.answering.Address() + " A\n" + site.dead + " B\n");
  EXPECT_EQ(csv.Run({"--targets", "site.txt", "--csv", "--timeout-ms", "400", "--retries", "0"}),
            1);
  const auto rows = Lines(csv.Out());
  // A header, two cabinets and the summary make four rows.
  ASSERT_EQ(rows.size(), 4u) << csv.Out();
  EXPECT_EQ(rows.back().rfind("summary,,,,,,\"2 cabinets: 1 ok, 1 refused, in ", 0), 0u)
      << rows.back();
  std::vector<std::string> keys;
  for (const std::string& key : byCabinet["A"].getMemberNames()) {
    if (key != "names" && key != "alarms" && key != "cleared" && key != "reports") {
      keys.push_back(key);
    }
  }
  // Adding the four left-out keys back must give the object's full size. This fails if one of them
  // disappears from the JSON, which the loop above would pass over silently.
  EXPECT_EQ(keys.size() + 4, byCabinet["A"].size());
  EXPECT_TRUE(byCabinet["A"]["names"].isObject());
  std::string header = rows[0];
  std::size_t columns = 0;
  // Counts the first column at position 0 and one more for each comma: "a,b,c" stops at 0, 1 and 3
  // and gives 3.
  for (std::size_t at = 0; at != std::string::npos; at = header.find(',', at + 1)) ++columns;
  EXPECT_EQ(columns, keys.size()) << header;
  for (const std::string& key : keys) {
    // Commas put around both the header and the key make only whole column names match, so "line"
    // is not found inside a longer name.
    EXPECT_NE(("," + header + ",").find("," + key + ","), std::string::npos) << key;
  }
  EXPECT_NE(csv.Out().find("\nA,udp:127.0.0.1:"), std::string::npos) << csv.Out();
  EXPECT_NE(csv.Out().find(",ok,,"), std::string::npos) << csv.Out();
  EXPECT_NE(csv.Out().find(",FC63021120457,"), std::string::npos) << csv.Out();
  EXPECT_NE(csv.Out().find(",B,2,2,refused,"), std::string::npos) << csv.Out();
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
  // Status 0 means that every cabinet answered, 1 that at least one failed its check, and 2 that
  // the targets, flags or settings could not be used. Of the bad targets, each line is reported
  // with its number, so one run shows them all.
  const Case cases[] = {
      {"a port that is no number", site.answering.Address() + "\n" + site.answering.Address() + "x\n", {}, 2,
       "fchost: site.txt:2: " + site.answering.Address() + "x: port '"},
      {"every cabinet answers", site.answering.Address() + " a\n", {}, 0, ""},
      {"one fails", site.answering.Address() + " a\n" + site.dead + " b\n", {}, 1, ""},
      {"the same address twice", site.dead + "\n# comment\n" + site.dead + " again\n", {}, 2,
       "fchost: site.txt:3: " + site.dead + " is already the cabinet of line 1\n"},
      {"one cabinet under three spellings",
       site.answering.Address() + "\n127.0.0.1:" + std::to_string(site.answering.Port()) +
           "\nlocalhost:" + std::to_string(site.answering.Port()) + " again\n",
       {}, 2,
       "fchost: site.txt:2: 127.0.0.1:" + std::to_string(site.answering.Port()) +
           " is already the cabinet of line 1 (" + site.answering.Address() +
           "; both reach UDP 127.0.0.1 port " + std::to_string(site.answering.Port()) +
           ")\nfchost: site.txt:3: localhost:" + std::to_string(site.answering.Port()) +
           " is already the cabinet of line 1"},
      {"brackets not closed", "udp:[::1 hall\n", {}, 2,
       "fchost: site.txt:1: udp:[::1: '[' without ']' in the address\n"},
      {"another transport", "dtlsudp:127.0.0.1:161\n", {}, 2,
       "fchost: site.txt:1: dtlsudp:127.0.0.1:161: transport 'dtlsudp' is not one fchost or the "
       "plug-in uses"},
      {"no cabinets", "# nothing\n\n", {}, 2, "fchost: site.txt: no cabinets (one address a line)\n"},
      {"an unknown host is its cabinet's verdict", site.dead + "\nudp:cabinet..invalid:161\n",
       {}, 1, ""},
      {"every bad line at once",
       site.dead + " t1_c99=x\n" + site.dead + "\nudp:127.0.0.1:0\n", {}, 2,
       "fchost: site.txt:1: the record has no field 't1_c99' (its texts: t1_c05, t1_c06, t1_c51, "
       "t1_c53, t1_c56, t2_c02)\nfchost: site.txt:2: " + site.dead + " is already the cabinet of "
       "line 1\nfchost: site.txt:3: udp:127.0.0.1:0: port '0' is out of range (1 to 65535)\n"},
      {"settings the plug-in refuses", site.dead + "\n", {"--user", "monitor"}, 2,
       "feedercabinet: settings refused: appSetting.snmp_auth_passphrase: "},
      {"with --address", site.dead + "\n", {"--address", site.dead}, 2,
       "fchost: --targets checks every cabinet of its file with a device of its own; --address "
       "cannot go with it\n"},
      {"with --thread", site.dead + "\n", {"--thread", "5"}, 2,
       "fchost: --targets checks every cabinet of its file with a device of its own; --thread "
       "cannot go with it\n"},
      {"with --cycles 0", site.dead + "\n", {"--cycles", "0"}, 2,
       "fchost: --targets checks every cabinet in at least one cycle; --cycles 0 cannot go with "
       "it\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    FchostRun run;
    WriteFile(run.Path("site.txt"), c.targets);
    std::vector<std::string> args = {"--targets", "site.txt", "--timeout-ms", "400"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    EXPECT_EQ(run.Run(args), c.status) << run.Err();
    // An empty expected text is found in any output, so the cases without one check the exit
    // status alone.
    EXPECT_NE(run.Err().find(c.err), std::string::npos) << run.Err();
  }
}

TEST(FchostSite, ProgressOnlyWhileStandardErrorIsATerminal) {
  Site site;
  FchostRun files;  // for its directory, and a run with files only
  WriteFile(files.Path("site.txt"), site.answering.Address() + " a\n" + site.dead + " b\n");
  // Here the standard error goes to a file, so no progress may appear. The same targets then run a
  // second time on a terminal.
  EXPECT_EQ(files.Run({"--targets", "site.txt"}), 1);
  EXPECT_EQ(files.Err().find("cabinets checked"), std::string::npos) << files.Err();

  int terminal = -1;
  const std::string fchost = std::string(FC_BUILD_DIR) + "/fchost";
  const std::string dir = files.Path("").string();
  const std::string out = files.Path("tty-stdout").string();
  // The child gets a new terminal as its standard input, output and error, which is what makes
  // fchost show its progress.
  const pid_t pid = ::forkpty(&terminal, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The standard output is moved to a file, so what the test reads from the terminal is the
    // standard error alone and the table can be checked apart from it.
    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, STDOUT_FILENO);
    // _exit leaves the child without running the test program's exit handlers or flushing its
    // copied buffers. The statuses 126 and 127 cannot be mistaken for the 1 that is expected from
    // fchost.
    if (::chdir(dir.c_str()) != 0) ::_exit(126);
    ::execl(fchost.c_str(), fchost.c_str(), "--targets", "site.txt", nullptr);
    ::_exit(127);
  }
  std::string shown;
  char buffer[4096];
  for (;;) {
    // The terminal is read to its end before the child is waited for. The other way round, a child
    // that fills the terminal's buffer would block and the wait would not return.
    const ssize_t got = ::read(terminal, buffer, sizeof(buffer));
    if (got <= 0) break;  // EIO once fchost has closed its side
    shown.append(buffer, static_cast<std::size_t>(got));
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(terminal);
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_NE(shown.find("fchost: 2 of 2 cabinets checked, 1 failed, "), std::string::npos) << shown;
  // A carriage return and the sequence that clears to the end of the line: progress is redrawn in
  // place and not added line by line.
  EXPECT_NE(shown.find("\r\033[K"), std::string::npos);
  // The plug-in's lines are in its log, not on the terminal.
  EXPECT_EQ(shown.find("parse ini/yaml filename:"), std::string::npos) << shown;
  EXPECT_NE(ReadFile(files.Path("fchost-plugin.log")).find("parse ini/yaml filename:"),
            std::string::npos);
  const std::string table = ReadFile(out);
  EXPECT_EQ(CabinetLines(table).size(), 2u) << table;
  EXPECT_EQ(table.find("cabinets checked"), std::string::npos);
}

TEST(FchostSite, CabinetsThatDoNotAnswerAProbeAreCheckedFirst) {
  Site site;
  // The open socket keeps the port in use, so requests vanish unanswered. With the port closed the
  // system would report it unreachable and the verdict would be refused.
  const sim::LoopbackUdpSocket silent;  // bound, never answers
  FchostRun run;
  WriteFile(run.Path("site.txt"), site.answering.Address() + " first-in-file\n" +
                                      sim::LoopbackAddress(silent.port()) + " silent\n");
  // With one check at a time the order of the lines shows the order of the checks. The silent
  // cabinet is second in the file but must come out first.
  EXPECT_EQ(run.Run({"--targets", "site.txt", "--parallel", "1", "--timeout-ms", "300",
                     "--retries", "0"}),
            1);
  const auto lines = CabinetLines(run.Out());
  ASSERT_EQ(lines.size(), 2u) << run.Out();
  EXPECT_EQ(lines[0].rfind("silent ", 0), 0u) << run.Out();
  EXPECT_EQ(lines[1].rfind("first-in-file ", 0), 0u) << run.Out();
}

TEST(FchostSite, ASignalDestroysEveryDeviceAndEndsWithTheSummary) {
  // Bound but never read: every request waits its full 10 s, as told.
  std::vector<std::unique_ptr<sim::LoopbackUdpSocket>> silent;
  std::string targets;
  for (int i = 0; i < 4; ++i) {
    // Held by pointer so that all four sockets stay open to the end of the test, whatever the
    // vector does as it grows.
    silent.push_back(std::make_unique<sim::LoopbackUdpSocket>());
    targets += sim::LoopbackAddress(silent.back()->port()) + " quiet-" + std::to_string(i) + "\n";
  }
  FchostRun run;
  WriteFile(run.Path("site.txt"), targets);
  // Two of the four cabinets can be under check at a time, which gives the expected split into 2
  // stopped and 2 not checked.
  run.Start({"--targets", "site.txt", "--parallel", "2", "--timeout-ms", "10000"});
  // Two devices have sent their first request (fchost's own probes come
  // too, as gets).
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(fc_test::AWalkRequestArrives(silent[i]->fd())) << i;
  const auto sent = std::chrono::steady_clock::now();
  ASSERT_EQ(::kill(run.Pid(), SIGINT), 0);
  // A run ended by a signal exits with 128 plus the signal's number, here 128 + 2 = 130.
  EXPECT_EQ(run.Wait(), 128 + SIGINT);
  // One second is far below the 10 s time-out, so the program cannot pass by waiting for its
  // requests to run out.
  EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(1));
  const std::string out = run.Out();
  EXPECT_NE(out.find("4 cabinets: 2 stopped, 2 not checked, in "), std::string::npos) << out;
  EXPECT_NE(LineOf(out, "quiet-0").find("  stopped "), std::string::npos) << out;
  // The cabinets not checked have their lines too, and their group.
  EXPECT_NE(LineOf(out, "quiet-3").find("  not-checked "), std::string::npos) << out;
  // The group starts with quiet-2, as the first two cabinets in the file were the ones under
  // check.
  EXPECT_NE(out.find("\nnot-checked, 2 cabinets: a signal ended the site check before this "
                     "cabinet's turn\n  quiet-2  "),
            std::string::npos)
      << out;
}

// The cabinets of one agent, each behind a relay of its own port.
struct Relayed {
  std::vector<std::unique_ptr<fc_test::UdpRelay>> relays;
  // Gives one agent several addresses. A targets file that names the same endpoint twice is
  // refused, so each cabinet needs a port of its own.
  Relayed(const sim::SnmpdAgent& agent, int count) {
    for (int i = 0; i < count; ++i) {
      relays.push_back(std::make_unique<fc_test::UdpRelay>(agent.Port(),
                                                           fc_test::UdpRelay::Mode::kPass));
    }
  }
};

TEST(FchostSite, ASiteOnFchostsOwnDefaultsReportsTheFailuresByCauseAndKeepsStandardErrorQuiet) {
  const sim::SnmpdAgent answering(sim::CabinetVariables(), "Vantor57");
  const sim::SnmpdAgent otherCommunity(sim::CabinetVariables(), "not-ours");
  // Matches the 16 cabinets below: 8 that answer and 4 with another community. The remaining 4 are
  // dead ports and need no relay.
  const Relayed ok(answering, 8), other(otherCommunity, 4);
  // Of every four cabinets, two answer, one serves another community and
  // one is a dead port.
  std::string targets;
  for (std::size_t i = 0; i < 16; ++i) {
    const std::string n = std::to_string(i);
    // Remainder 1 picks cabinets 1, 5, 9 and 13, and dividing by 4 gives relays 0 to 3. The
    // answering ones have even numbers, so dividing by 2 gives 0 to 7, each relay once.
    if (i % 4 == 1) {
      targets += other.relays[i / 4]->Address() + " other-" + n + "\n";
    } else if (i % 4 == 3) {
      targets += sim::LoopbackAddress(sim::FreeLoopbackPort()) + " dead-" + n + "\n";
    } else {
      targets += ok.relays[i / 2]->Address() + " ok-" + n + "\n";
    }
  }
  FchostRun run;
  WriteFile(run.Path("site.txt"), targets);
  // No time-out or retry flag is given on purpose, since the defaults themselves are under test.
  EXPECT_EQ(run.Run({"--targets", "site.txt"}), 1) << run.Err();
  const std::string out = run.Out();
  EXPECT_EQ(CabinetLines(out).size(), 16u) << out;
  for (int i = 0; i < 16; ++i) {
    const std::string n = std::to_string(i);
    const std::string line = i % 4 == 1 ? LineOf(out, "other-" + n)
                             : i % 4 == 3 ? LineOf(out, "dead-" + n)
                                          : LineOf(out, "ok-" + n);
    const char* verdict = i % 4 == 1 ? "  timeout " : i % 4 == 3 ? "  refused " : "  ok ";
    EXPECT_NE(line.find(verdict), std::string::npos) << n << ": " << out;
  }
  // fchost's own time-out (1 s, one retry) and how to check at the
  // plug-in's.
  EXPECT_NE(out.find("no answer in 2 × 1000 ms; usual causes:"), std::string::npos) << out;
  const std::string summary = Lines(out).back();
  // Both failures have four cabinets, so either may come first in the summary line.
  EXPECT_EQ(summary.rfind("16 cabinets: 8 ok, 4 refused, 4 timeout, in ", 0) == 0 ||
                summary.rfind("16 cabinets: 8 ok, 4 timeout, 4 refused, in ", 0) == 0,
            true)
      << summary;
  EXPECT_NE(summary.find("; timeout 1000 ms, retries 1 (fchost's defaults for a check; "
                         "--timeout-ms 10000 --retries 1 checks at the plug-in's own); the "
                         "plug-in's lines are in "),
            std::string::npos)
      << summary;
  // The failures by cause, in the file's order: the first failing line of
  // the file (other-1) leads.
  const std::size_t report = out.find("\nfailures by cause, in the targets file's order:\n"
                                      "timeout, 4 cabinets: no answer in 2 × 1000 ms;");
  // Has to hold before going on, because the position found here is where the searches below
  // start.
  ASSERT_NE(report, std::string::npos) << out;
  // Searching from the start of the report skips the table above it, where the same names occur,
  // and shows that the refused group follows the time-outs.
  const std::size_t refusedGroup = out.find("\nrefused, 4 cabinets:\n  dead-3 ", report);
  EXPECT_NE(refusedGroup, std::string::npos) << out;
  // Within a group the cabinets keep the order of the file, whichever check ended first.
  EXPECT_LT(out.find("\n  other-1 ", report), out.find("\n  other-5 ", report));
  EXPECT_LT(out.find("\n  dead-3 ", report), out.find("\n  dead-15 ", report));
  // At most one line per failing cabinet on the standard error: here none.
  EXPECT_LE(Lines(run.Err()).size(), 8u) << run.Err();
  EXPECT_EQ(run.Err(), "");
  EXPECT_NE(ReadFile(run.Path("fchost-plugin.log")).find("feedercabinet: "), std::string::npos);

  // --verbose: the plug-in's lines on the standard error again.
  FchostRun verbose;
  WriteFile(verbose.Path("site.txt"), ok.relays[0]->Address() + "\n");
  EXPECT_EQ(verbose.Run({"--targets", "site.txt", "--verbose"}), 0);
  EXPECT_NE(verbose.Err().find("parse ini/yaml filename:"), std::string::npos) << verbose.Err();
  // With --verbose the lines go to the standard error, so no log file is created and the summary
  // does not mention one.
  EXPECT_FALSE(std::filesystem::exists(verbose.Path("fchost-plugin.log")));
  EXPECT_EQ(Lines(verbose.Out()).back().find("plug-in's lines"), std::string::npos);
}

TEST(FchostSite, ExpectationsOfTheRecordsTextsShowASwappedCabinet) {
  const sim::SnmpdAgent answering(sim::CabinetVariables(), "Vantor57");
  const Relayed cabinets(answering, 3);
  FchostRun run;
  // All three relays lead to one agent and so to the same serial text. The first line expects it,
  // the second expects another one, and its quoted text with a space matches, so only t1_c06 may
  // be named in the cause.
  WriteFile(run.Path("site.txt"),
            cabinets.relays[0]->Address() + " hall-1 t1_c06=FC63021120457\n" +
                cabinets.relays[1]->Address() + " hall-2 t1_c06=FC63021120999 t2_c02=\"出线1 照明\"\n" +
                // The record cut it: what it holds is the start of it.
                cabinets.relays[2]->Address() +
                " hall-3 t1_c56=\"Substation 3, switch room B, row 2, panel 14 (incomer)\"\n");
  EXPECT_EQ(run.Run({"--targets", "site.txt", "--timeout-ms", "2000"}), 1) << run.Err();
  const std::string out = run.Out();
  EXPECT_NE(LineOf(out, "hall-1").find("  ok "), std::string::npos) << out;
  // A text that the record had to cut still counts as a match when it is the beginning of the
  // expected one. Otherwise a long name could not be expected in full.
  EXPECT_NE(LineOf(out, "hall-3").find("  ok "), std::string::npos) << out;
  EXPECT_NE(LineOf(out, "hall-2").find("  mismatch         "), std::string::npos) << out;
  EXPECT_NE(LineOf(out, "hall-2").find(" requests  t1_c06 is \"FC63021120457\", expected "
                                       "\"FC63021120999\"  t1_c05=\"FDC-630/3P-R2\""),
            std::string::npos)
      << out;
  EXPECT_NE(Lines(out).back().find("3 cabinets: 2 ok, 1 mismatch, in "), std::string::npos) << out;
}

TEST(FchostSite, AHandshakeThatNeverCompletesIsAConnectThatTimedOut) {
  const fc_test::TcpPeer unreachable(fc_test::TcpPeer::Mode::kUnreachable);
  FchostRun site;
  WriteFile(site.Path("site.txt"), unreachable.Address() + " tcp-cabinet\n");
  // Status 1 with a single 500 ms attempt: the connection itself fails, before any SNMP request
  // can be sent.
  EXPECT_EQ(site.Run({"--targets", "site.txt", "--timeout-ms", "500", "--retries", "0"}), 1);
  const std::string line = LineOf(site.Out(), "tcp-cabinet");
  EXPECT_NE(line.find("  connect-timeout  "), std::string::npos) << site.Out();
  EXPECT_NE(line.find("the TCP connect to 127.0.0.1 port "), std::string::npos) << line;
  EXPECT_NE(line.find(" timed out: its handshake got no answer"), std::string::npos) << line;
  // The community cannot be the reason when no connection was made, so the cause must not suggest
  // it. The single run below is held to the same rule.
  EXPECT_EQ(line.find("community"), std::string::npos) << line;

  FchostRun single;
  EXPECT_EQ(single.Run({"--address", unreachable.Address(), "--timeout-ms", "500", "--retries",
                        "0"}),
            1);
  EXPECT_NE(single.Err().find("fchost: " + unreachable.Address() +
                              ": connect-timeout: the TCP connect to 127.0.0.1 port "),
            std::string::npos)
      << single.Err();
  EXPECT_EQ(single.Err().find("community"), std::string::npos) << single.Err();
}

TEST(FchostSite, ASingleRunNarrowsAWrongPrivacyPassphraseDownAsTheSiteCheckDoes) {
  const sim::SnmpdAgent agent(sim::CabinetVariables(), "Vantor57", {Monitor(kAuth)});
  // Both ways of running are compared with this one text, so they cannot drift apart. No retries
  // means one attempt, hence "1 × 400 ms".
  const std::string cause =
      "no answer in 1 × 400 ms; the agent answers engine discovery but not the walk: most likely "
      "a wrong privacy passphrase or protocol";
  for (const bool siteCheck : {true, false}) {
    SCOPED_TRACE(siteCheck ? "site check" : "single run");
    FchostRun run;
    // The authentication passphrase is the agent's own and only the privacy one is wrong, so
    // nothing else can explain the missing answer.
    WriteFile(run.Path("secrets.json"), std::string(R"({"snmp_auth_passphrase":")") + kAuth +
                                            R"(","snmp_priv_passphrase":"wrong-Priv-0000"})");
    ASSERT_EQ(::chmod(run.Path("secrets.json").c_str(), 0600), 0);
    WriteFile(run.Path("site.txt"), agent.Address() + " v3\n");
    std::vector<std::string> args = {"--user", "monitor", "--secrets", "secrets.json",
                                     "--timeout-ms", "400", "--retries", "0"};
    if (siteCheck) {
      args.insert(args.end(), {"--targets", "site.txt"});
    } else {
      args.insert(args.end(), {"--address", agent.Address()});
    }
    EXPECT_EQ(run.Run(args), 1);
    // The site check puts the cause into the cabinet's line on the standard output, while a single
    // run writes it to the standard error behind the address.
    if (siteCheck) {
      EXPECT_NE(LineOf(run.Out(), "v3").find("  timeout  "), std::string::npos) << run.Out();
      EXPECT_NE(LineOf(run.Out(), "v3").find(cause), std::string::npos) << run.Out();
    } else {
      EXPECT_NE(run.Err().find("fchost: " + agent.Address() + ": timeout: " + cause),
                std::string::npos)
          << run.Err();
    }
  }
}

TEST(FchostSite, NoRouteAndAnUnreachableHostAreNamedAtOnce) {
  const fc_test::NetNamespace space;
  // Where the system does not let the test make a network namespace, it is skipped with the reason
  // and does not fail.
  if (!space.Made()) GTEST_SKIP() << "no network namespace for the no-route case: " << space.Why();
  // Nothing is up in the namespace: no route anywhere, and one network
  // whose route says its hosts cannot be reached. Nothing leaves it.
  ASSERT_TRUE(space.Run("ip route add unreachable 203.0.113.0/24"));
  FchostRun site;
  // Makes fchost start through the namespace's command, so it sees that namespace's routes and not
  // the machine's.
  site.Through(space.Exec());
  WriteFile(site.Path("site.txt"), "udp:198.51.100.7:161 no-route\n"
                                   "tcp:198.51.100.7:161 no-route-tcp\n"
                                   "udp:203.0.113.9:161 unreachable\n");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(site.Run({"--targets", "site.txt", "--timeout-ms", "10000"}), 1) << site.Err();
  // At once: not after the 10 s of a time-out.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  const std::string out = site.Out();
  for (const char* name : {"no-route", "no-route-tcp"}) {
    // UDP and TCP meet the missing route at different calls, and both must end in the same verdict
    // and wording.
    EXPECT_NE(LineOf(out, name).find("  no-route          "), std::string::npos) << out;
    EXPECT_NE(LineOf(out, name).find("this host has no route to 198.51.100.7 (Network is "
                                     "unreachable)"),
              std::string::npos)
        << out;
  }
  EXPECT_NE(LineOf(out, "unreachable").find("  host-unreachable  "), std::string::npos) << out;
  EXPECT_NE(LineOf(out, "unreachable").find("203.0.113.9 cannot be reached (No route to host)"),
            std::string::npos)
      << out;

  FchostRun single;
  single.Through(space.Exec());
  EXPECT_EQ(single.Run({"--address", "udp:198.51.100.7:161", "--timeout-ms", "10000"}), 1);
  EXPECT_NE(single.Err().find("fchost: udp:198.51.100.7:161: no-route: this host has no route "
                              "to 198.51.100.7 (Network is unreachable)"),
            std::string::npos)
      << single.Err();
}

}  // namespace

namespace {

// Three cabinets over five cycles: one that answers each, one whose agent is
// silent for the walks of cycles 2 and 3, and a dead port.
struct FlappingSite {
  // Stays ahead of the relays, because members are initialised in the order of their declaration
  // and both relays ask the agent for its port.
  sim::SnmpdAgent agent{sim::CabinetVariables(), "Vantor57"};
  fc_test::UdpRelay steady{agent.Port(), fc_test::UdpRelay::Mode::kPass};
  fc_test::UdpRelay flapping{agent.Port(), fc_test::UdpRelay::Mode::kPass};
  std::string dead = sim::LoopbackAddress(sim::FreeLoopbackPort());
  // Lets one walk pass and drops the next two, so cycles 2 and 3 fail and the others succeed. The
  // relay counts the walks it has seen, so a second run needs a new FlappingSite.
  FlappingSite() { flapping.DropWalks(1, 2); }
  std::string Targets() const {
    return steady.Address() + " steady\n" + flapping.Address() + " flapping\n" + dead +
           " dead\n";
  }
};

// Three checks at a time let all three cabinets run side by side. With no retries a silent cycle
// costs one time-out of 300 ms.
const std::vector<std::string> kFiveCycles = {"--targets",  "site.txt", "--cycles", "5",
                                              "--interval", "0.2",      "--timeout-ms", "300",
                                              "--retries",  "0",        "--parallel", "3"};

}  // namespace

// A record's head has its own cycle's requests, not those of the failed
// cycles before it.
void ExpectRequestsOfEachRecord(const std::string& records, const std::string& cabinet,
                                std::size_t count) {
  std::size_t seen = 0;
  for (const std::string& line : Lines(records)) {
    const Json::Value record = fc_test::ParseJson(line);
    // An empty cabinet name takes every record, for the files of a single run.
    if (!cabinet.empty() && record["cabinet"].asString() != cabinet) continue;
    ++seen;
    // A full walk takes 137 requests. Carrying over the requests of two failed cycles would give
    // 139 in the record after them.
    EXPECT_EQ(record["requests"].asUInt(), 137u) << line.substr(0, 120);
  }
  // Also guards the loop: without any matching record its checks would not run and the test would
  // pass for nothing.
  EXPECT_EQ(seen, count) << records;
}

TEST(FchostSite, OverSeveralCyclesACabinetThatFailedAnyIsNotOk) {
  FlappingSite site;
  FchostRun run;
  WriteFile(run.Path("site.txt"), site.Targets());
  std::vector<std::string> args = kFiveCycles;
  args.insert(args.end(), {"--records", "records.jsonl"});
  EXPECT_EQ(run.Run(args), 1) << run.Err();
  const std::string out = run.Out();
  ASSERT_EQ(CabinetLines(out).size(), 3u) << out;
  const std::string steady = LineOf(out, "steady");
  EXPECT_NE(steady.find("  ok                  5/5 answered  116/116 fields  cycles p50 "),
            std::string::npos)
      << steady;
  // The line adds up all cycles: 5 × 137 = 685.
  EXPECT_NE(steady.find("  0 flaps     685 requests  t1_c05=\"FDC-630/3P-R2\""),
            std::string::npos)
      << steady;
  const std::string flapping = LineOf(out, "flapping");
  EXPECT_NE(flapping.find("  timeout             3/5 answered  116/116 fields  cycles p50 "),
            std::string::npos)
      << flapping;
  // Its probe's get was answered all along: the walk alone went unanswered.
  EXPECT_NE(flapping.find("  2 flaps     413 requests  timeout in cycles 2, 3: no answer in 1 × "
                          "300 ms; the agent answers a get with this community but not the walk"),
            std::string::npos)
      << flapping;
  // Its record is the last one published.
  EXPECT_NE(flapping.find("t1_c06=\"FC63021120457\""), std::string::npos) << flapping;
  // A port refused in the first cycle still gets a device in each later one.
  EXPECT_NE(LineOf(out, "dead").find("  refused             0/5 answered    0/116 fields"),
            std::string::npos)
      << out;
  EXPECT_NE(LineOf(out, "dead").find("refused in cycles 1-5: nothing listens on UDP port"),
            std::string::npos)
      << out;
  // The relay counts dropped walks as well, so 5 means one walk per cycle and no extra one after a
  // failure.
  EXPECT_EQ(site.flapping.Walks(), 5u);
  EXPECT_NE(out.find("\ntimeout, 1 cabinet: timeout in cycles 2, 3: no answer in 1 × 300 ms;"),
            std::string::npos)
      << out;
  const std::string summary = Lines(out).back();
  EXPECT_NE(summary.find("3 cabinets: 1 ok, "), std::string::npos) << summary;
  EXPECT_NE(summary.find("; 5 cycles each, 0.2 s apart; timeout 300 ms, retries 0; "),
            std::string::npos)
      << summary;
  EXPECT_EQ(run.Err(), "");
  ExpectRequestsOfEachRecord(ReadFile(run.Path("records.jsonl")), "flapping", 3);

  // A single run's cycles alike: walks 2 and 3 of four go unanswered.
  FlappingSite again;
  FchostRun single;
  // A single run ends with 0 here although two of its four cycles got no answer, whereas the site
  // check above ends with 1 for the same kind of gap. The two answered cycles leave two records.
  EXPECT_EQ(single.Run({"--address", again.flapping.Address(), "--cycles", "4", "--interval",
                        "0.2", "--timeout-ms", "300", "--retries", "0", "--records",
                        "records.jsonl"}),
            0)
      << single.Err();
  ExpectRequestsOfEachRecord(ReadFile(single.Path("records.jsonl")), "", 2);
  EXPECT_NE(single.Out().find("record 2: data_id 1, sample_time "), std::string::npos);
  EXPECT_NE(single.Out().find(", 137 requests in "), std::string::npos);
  EXPECT_EQ(single.Out().find(", 139 requests in "), std::string::npos) << single.Out();
}

TEST(FchostSite, OverSeveralCyclesJsonAndCsvEndWithTheSummary) {
  for (const char* format : {"--json", "--csv"}) {
    SCOPED_TRACE(format);
    // Built anew for each format, as the relay's dropped walks are used up by one run.
    FlappingSite site;
    FchostRun run;
    WriteFile(run.Path("site.txt"), site.Targets());
    std::vector<std::string> args = kFiveCycles;
    args.push_back(format);
    EXPECT_EQ(run.Run(args), 1) << run.Err();
    const auto lines = Lines(run.Out());
    // The summary line stays on the standard error.
    EXPECT_NE(run.Err().find("fchost: 3 cabinets: 1 ok, "), std::string::npos) << run.Err();
    EXPECT_EQ(Lines(run.Err()).size(), 1u) << run.Err();
    if (std::string(format) == "--csv") {
      // A header, three cabinets and the summary. The JSON form has no header and therefore one
      // line fewer.
      ASSERT_EQ(lines.size(), 5u) << run.Out();
      EXPECT_NE(lines[0].find(",cut,cycles,answered,cycle_p50,cycle_p95,cycle_max,flaps,"
                              "cycle_seconds,cycle_verdicts"),
                std::string::npos)
          << lines[0];
      EXPECT_NE(run.Out().find(",5,3,"), std::string::npos) << run.Out();
      // The verdicts of the cycles share one CSV field and are separated by spaces, which keeps
      // the number of columns the same for any number of cycles.
      EXPECT_NE(run.Out().find(",ok timeout timeout ok ok\n"), std::string::npos) << run.Out();
      EXPECT_EQ(lines.back().rfind("summary,,,,,,\"3 cabinets: 1 ok, ", 0), 0u) << lines.back();
      continue;
    }
    ASSERT_EQ(lines.size(), 4u) << run.Out();
    std::map<std::string, Json::Value> byCabinet;
    for (std::size_t i = 0; i < 3; ++i) {
      const Json::Value object = fc_test::ParseJson(lines[i]);
      byCabinet[object["cabinet"].asString()] = object;
    }
    const Json::Value& flapping = byCabinet["flapping"];
    EXPECT_EQ(flapping["verdict"].asString(), "timeout");
    EXPECT_EQ(flapping["cycles"].asUInt(), 5u);
    EXPECT_EQ(flapping["answered"].asUInt(), 3u);
    EXPECT_EQ(flapping["flaps"].asUInt(), 2u);
    EXPECT_EQ(flapping["cycle_verdicts"],
              fc_test::ParseJson(R"(["ok","timeout","timeout","ok","ok"])"));
    // The elements used below exist only if all five cycles are listed, so a wrong size has to end
    // the test here.
    ASSERT_EQ(flapping["cycle_seconds"].size(), 5u);
    // The silent cycles waited out their time-out; the answered ones did not.
    EXPECT_GE(flapping["cycle_seconds"][1].asDouble(), 0.3);
    EXPECT_LT(flapping["cycle_seconds"][0].asDouble(), 0.3);
    // The longest cycle must be one of the two silent ones, which each lasted at least the
    // time-out. The summary value is taken from the listed times, so the two have to agree.
    EXPECT_DOUBLE_EQ(flapping["cycle_max"].asDouble(),
                     std::max(flapping["cycle_seconds"][1].asDouble(),
                              flapping["cycle_seconds"][2].asDouble()));
    EXPECT_EQ(byCabinet["steady"]["verdict"].asString(), "ok");
    EXPECT_EQ(byCabinet["steady"]["requests"].asUInt(), 5u * 137u);
    EXPECT_EQ(byCabinet["dead"]["answered"].asUInt(), 0u);
    // The refusal ended each cycle's device, and each next cycle got a new
    // one: the dead cabinet's five and one for each of the others read
    // their model files.
    const std::string log = ReadFile(run.Path("fchost-plugin.log"));
    std::size_t models = 0;
    for (std::size_t at = log.find("parse ini/yaml filename:"); at != std::string::npos;
         at = log.find("parse ini/yaml filename:", at + 1)) {
      ++models;
    }
    // A device reads its model file when it starts, so the lines count devices: 5 for the dead
    // cabinet and 1 each for the other two. A time-out keeps the device, and only a refusal costs
    // a new one per cycle.
    EXPECT_EQ(models, 7u) << log;
    const Json::Value summary = fc_test::ParseJson(lines.back())["summary"];
    EXPECT_EQ(summary["cabinets"].asUInt(), 3u) << lines.back();
    EXPECT_EQ(summary["verdicts"],
              fc_test::ParseJson(R"({"ok":1,"timeout":1,"refused":1})"));
    EXPECT_EQ(summary["cycles"].asUInt(), 5u);
    EXPECT_DOUBLE_EQ(summary["interval_seconds"].asDouble(), 0.2);
    EXPECT_EQ(summary["parallel"].asUInt(), 3u);
    EXPECT_EQ(summary["timeout_ms"].asUInt(), 300u);
    // Five cycles of the flapping cabinet, two of them waiting 300 ms, four pauses.
    EXPECT_GE(summary["seconds"].asDouble(), 2 * 0.3 + 4 * 0.2);
  }
}

TEST(FchostSite, ASignalInThePauseBetweenCyclesEndsTheSiteAtOnce) {
  const sim::SnmpdAgent agent(sim::CabinetVariables(), "Vantor57");
  FchostRun run;
  WriteFile(run.Path("site.txt"), agent.Address() + " paused\n");
  // Pauses far longer than the wait below: only the signal ends them.
  run.Start({"--targets", "site.txt", "--cycles", "3", "--interval", "600", "--records",
             "records.jsonl"});
  // Waits for the first cycle's record. From then on the program has only the pause of 600 s ahead
  // of it, and the signal falls into that.
  ASSERT_TRUE(run.WaitFor([&run] { return !ReadFile(run.Path("records.jsonl")).empty(); }));
  ASSERT_EQ(::kill(run.Pid(), SIGTERM), 0);
  // Ends with 128 + 15 = 143. The 30 s allowed are a small part of the pause, so sleeping it out
  // would fail the test.
  EXPECT_EQ(run.Wait(std::chrono::seconds(30)), 128 + SIGTERM);
  const std::string line = LineOf(run.Out(), "paused");
  // The record of the finished cycle still counts: the line shows its fields, although the verdict
  // is stopped because two of the three cycles are missing.
  EXPECT_NE(line.find("  stopped             1/3 answered  116/116 fields"), std::string::npos)
      << run.Out();
  EXPECT_NE(line.find("a signal ended the check after 1 of 3 cycles"), std::string::npos) << line;
}

TEST(FchostSite, APageIsForTheSiteCheckAndOneThatCannotBeWrittenFailsTheRun) {
  const sim::SnmpdAgent agent(sim::CabinetVariables(), "Vantor57");
  struct Case {
    const char* label;
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  // The flag's misuse is found before any check and gives 2. A page that cannot be written shows
  // only after the check and gives 1, although the cabinet itself was ok.
  const Case cases[] = {
      {"without --targets", {"--address", agent.Address(), "--html", "site.html"}, 2,
       "fchost: --html is for the site check (--targets)\n"},
      {"into a directory that is not there", {"--targets", "site.txt", "--html", "no/site.html"},
       1, "fchost: cannot write the page "},
      {"written", {"--targets", "site.txt", "--html", "site.html"}, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    FchostRun run;
    WriteFile(run.Path("site.txt"), agent.Address() + " answering\n");
    EXPECT_EQ(run.Run(c.args), c.status) << run.Err();
    // The message must open the standard error. For the written page the expected text is empty
    // and this check always holds.
    EXPECT_EQ(run.Err().rfind(c.err, 0), 0u) << run.Err();
    const bool written = c.status == 0;
    EXPECT_EQ(std::filesystem::exists(run.Path("site.html")), written);
    // No partly written file may stay behind, whether the run succeeded or failed.
    EXPECT_FALSE(std::filesystem::exists(run.Path("site.html.part")));
    if (c.status == 1) {
      EXPECT_NE(run.Err().find("no/site.html: No such file or directory"), std::string::npos);
      // The check itself is complete.
      EXPECT_NE(LineOf(run.Out(), "answering").find("  ok "), std::string::npos) << run.Out();
    }
    if (written) {
      EXPECT_NE(ReadFile(run.Path("site.html")).find("<td>answering</td>"), std::string::npos);
    }
  }
}
