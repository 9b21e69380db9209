// The causes fchost names from what an agent did on the wire, against
// agents that misbehave on purpose: types the map does not take, silence in
// the middle of a walk, slow answers, a record of few fields, a TCP peer
// that speaks no SNMP, agents that stop answering, a cabinet that is off.

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <json/value.h>

#include "record/field_map.h"
#include "sim/cabinet_profile.h"
#include "sim/loopback_udp.h"
#include "sim/snmpd_agent.h"
#include "support/device_support.h"
#include "support/fchost_run.h"
#include "support/hostile_agent.h"
#include "support/net_namespace.h"
#include "support/tcp_peer.h"
#include "support/udp_relay.h"

namespace {

using fc_test::FchostRun;
using fc_test::Lines;
using fc_test::ReadFile;
using fc_test::WriteFile;
namespace ber = fc_test::ber;

constexpr uint8_t kGetBulk = 0xA5;

ber::Oid OidOf(const std::string& dotted) {
  ber::Oid oid;
  for (const char* p = dotted.c_str(); *p != '\0';) {
    if (*p == '.') ++p;
    char* end = nullptr;
    oid.push_back(std::strtoul(p, &end, 10));
    p = end;
  }
  return oid;
}

std::string Encoded(const sim::AgentVariable& variable) {
  const unsigned long number = std::strtoul(variable.value.c_str(), nullptr, 10);
  switch (variable.type) {
    case sim::VarType::kInteger:
      return ber::Integer(std::strtol(variable.value.c_str(), nullptr, 10));
    case sim::VarType::kGauge: return ber::Unsigned(number, 0x42);
    case sim::VarType::kCounter: return ber::Unsigned(number, 0x41);
    case sim::VarType::kTimeTicks: return ber::Unsigned(number, 0x43);
    case sim::VarType::kOctetString: break;
  }
  return ber::Tlv(0x04, variable.value);
}

// The simulated cabinet's 116 mapped variables, in walk order; `retype`
// may give each another encoding.
std::vector<ber::Var> CabinetTable(std::string (*retype)(const sim::MappedValue&) = nullptr) {
  std::vector<ber::Var> table;
  for (const sim::MappedValue& value : sim::CabinetMappedValues()) {
    table.push_back({OidOf(value.variable.oid), retype ? retype(value) : Encoded(value.variable)});
  }
  return table;
}

fc_test::Reply Silence() {
  fc_test::Reply reply;
  reply.silent = true;
  return reply;
}

// Every variable a bulk request asks for, up to `most` of them.
fc_test::Reply Following(const std::vector<ber::Var>& table, const ber::Request& request,
                         std::size_t most) {
  fc_test::Reply reply = fc_test::NextInTable(table, request);
  while (reply.vars.size() < most && reply.vars.back().value[0] != '\x82') {
    ber::Request next = request;
    next.names = {reply.vars.back().name};
    reply.vars.push_back(fc_test::NextInTable(table, next).vars.front());
  }
  return reply;
}

// One variable an answer, as a walk in the default shape asks.
fc_test::Reply OneByOne(const std::vector<ber::Var>& table, const ber::Request& request,
                        std::size_t) {
  return fc_test::NextInTable(table, request);
}

// A walk's requests (fchost's own probes are gets) answered by `walk`;
// the probes answered from the table while `answerGets` says so.
fc_test::Behaviour Agent(std::vector<ber::Var> table,
                         std::function<fc_test::Reply(const std::vector<ber::Var>&,
                                                      const ber::Request&, std::size_t)> walk,
                         std::function<bool(std::size_t walked)> answerGets = nullptr) {
  auto walked = std::make_shared<std::size_t>(0);
  return [table = std::move(table), walk = std::move(walk), answerGets = std::move(answerGets),
          walked](const ber::Request& request, std::size_t) {
    if (request.pduType != kGetBulk) {
      if (answerGets && !answerGets(*walked)) return Silence();
      return fc_test::NextInTable(table, request);
    }
    return walk(table, request, (*walked)++);
  };
}

std::string LineOf(const std::string& out, const std::string& name) {
  for (const std::string& line : Lines(out)) {
    if (line.rfind(name + " ", 0) == 0) return line;
  }
  return "";
}

struct Expected {
  std::string name;
  std::string verdict;
  std::string cause;  // a part of it
};

void ExpectLines(const std::string& out, const std::vector<Expected>& cabinets) {
  for (const Expected& cabinet : cabinets) {
    SCOPED_TRACE(cabinet.name);
    const std::string line = LineOf(out, cabinet.name);
    EXPECT_NE(line.find("  " + cabinet.verdict + " "), std::string::npos) << out;
    EXPECT_NE(line.find(cabinet.cause), std::string::npos) << line;
  }
}

std::string FloatsAsAddressesTextsAsNumbers(const sim::MappedValue& value) {
  return value.field->kind == fc::FieldKind::kText ? ber::Integer(7)
                                                   : ber::Tlv(0x40, std::string("\x0a\0\0\x07", 4));
}

TEST(FchostCauses, WhatTheAgentsSentNamesTheCause) {
  using std::chrono::milliseconds;
  const auto delayed = [](milliseconds delay, std::size_t most) {
    return [delay, most](const std::vector<ber::Var>& table, const ber::Request& request,
                         std::size_t) {
      std::this_thread::sleep_for(delay);
      return Following(table, request, most);
    };
  };
  const fc_test::HostileAgent wrongTypes(
      Agent(CabinetTable(FloatsAsAddressesTextsAsNumbers), OneByOne));
  const fc_test::HostileAgent silentMidWalk(Agent(
      CabinetTable(), [](const std::vector<ber::Var>& table, const ber::Request& request,
                         std::size_t walked) {
        return walked < 3 ? fc_test::NextInTable(table, request) : Silence();
      }));
  const std::vector<ber::Var> full = CabinetTable();
  const fc_test::HostileAgent oneField(Agent({full.front()}, OneByOne));
  // 20 variables an answer: 6 answers, each after 0.9 s.
  const fc_test::HostileAgent longWalk(Agent(full, delayed(milliseconds(900), 20)));
  // Every answer after more than half the time-out.
  const fc_test::HostileAgent nearTimeout(Agent(full, delayed(milliseconds(1200), 200)));
  // Answers the first two of fchost's probes (the site's triage and the
  // one beside the cycle), then nothing: not the walk, nor a probe again.
  auto gets = std::make_shared<std::atomic<int>>(0);
  const fc_test::HostileAgent stopped(
      Agent(full, [](const std::vector<ber::Var>&, const ber::Request&, std::size_t) {
        return Silence();
      }, [gets](std::size_t) { return ++*gets <= 2; }));
  const fc_test::TcpPeer garbage(fc_test::TcpPeer::Mode::kGarbage);

  const std::vector<std::pair<std::string, Expected>> site = {
      {wrongTypes.Address(),
       {"wrong-types", "wrong-types",
        "the agent serves 116 of the 116 fields, but with types the map does not take for them: "
        "IpAddress for 110 float fields (t1_c02, t1_c03, t1_c07 and 107 more), INTEGER for 6 "
        "text fields (t1_c05, t1_c06, t1_c51 and 3 more); a float field takes"}},
      {silentMidWalk.Address(),
       {"silent-mid-walk", "timeout",
        "no answer in 1 × 2000 ms after 3 answers: the agent stopped answering in the middle of "
        "the walk"}},
      {oneField.Address(),
       {"one-field", "partial", "the record holds 1 of the 116 fields (1/116); none came for "}},
      {longWalk.Address(),
       {"long-walk", "slow",
        "6 requests at a median round trip of 0.9"}},
      {nearTimeout.Address(),
       {"near-timeout", "slow", "half the 2000 ms time-out or more"}},
      {stopped.Address(),
       {"stopped", "timeout",
        "no answer in 1 × 2000 ms; the agent answered fchost's get as the check began, then "
        "stopped answering"}},
      {garbage.Address(),
       {"garbage", "not-snmp", " bytes over TCP that are no SNMP message"}},
  };
  FchostRun run;
  std::string targets;
  std::vector<Expected> expected;
  for (const auto& [address, cabinet] : site) {
    targets += address + " " + cabinet.name + "\n";
    expected.push_back(cabinet);
  }
  WriteFile(run.Path("site.txt"), targets);
  EXPECT_EQ(run.Run({"--targets", "site.txt", "--timeout-ms", "2000", "--retries", "0",
                     "--non-repeaters", "0"}),
            1)
      << run.Err();
  const std::string out = run.Out();
  ExpectLines(out, expected);
  // The long walk outruns the device's pause; the other only nears its
  // time-out.
  EXPECT_NE(LineOf(out, "long-walk").find("longer than the 5 s the device pauses"),
            std::string::npos);
  EXPECT_EQ(LineOf(out, "near-timeout").find("longer than the 5 s"), std::string::npos);
  EXPECT_NE(LineOf(out, "one-field").find("    1/116 fields "), std::string::npos);
  EXPECT_NE(Lines(out).back().find("7 cabinets: "), std::string::npos);
  EXPECT_NE(Lines(out).back().find(" 1 partial"), std::string::npos) << Lines(out).back();
  EXPECT_NE(Lines(out).back().find(" 2 slow"), std::string::npos) << Lines(out).back();

  // A single run says so after the record it published: the exit status
  // stays that of a record published.
  FchostRun single;
  EXPECT_EQ(single.Run({"--address", oneField.Address(), "--timeout-ms", "2000"}), 0);
  EXPECT_NE(single.Err().find("fchost: " + oneField.Address() +
                              ": partial: the record holds 1 of the 116 fields (1/116)"),
            std::string::npos)
      << single.Err();
}

// Over several cycles each cause keeps its place: a slow record counts
// less than any other failure, a partial one as much as a cycle without
// a record.
TEST(FchostCauses, OverSeveralCyclesEachCauseFitsTheVerdictOverTime) {
  const auto slowly = [](const std::vector<ber::Var>& table, const ber::Request& request,
                         std::size_t) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    return Following(table, request, 200);
  };
  const std::vector<ber::Var> full = CabinetTable();
  const fc_test::HostileAgent slow(Agent(full, slowly));
  // Slow in cycles 1 and 2, silent in cycle 3: each walk is one request.
  const fc_test::HostileAgent slowThenSilent(
      Agent(full, [slowly](const std::vector<ber::Var>& table, const ber::Request& request,
                           std::size_t walked) {
        return walked < 2 ? slowly(table, request, walked) : Silence();
      }));
  const fc_test::HostileAgent oneField(Agent({full.front()}, OneByOne));
  const fc_test::HostileAgent wrongTypes(
      Agent(CabinetTable(FloatsAsAddressesTextsAsNumbers), OneByOne));
  FchostRun run;
  WriteFile(run.Path("site.txt"),
            slow.Address() + " slow\n" + slowThenSilent.Address() + " slow-then-silent\n" +
                oneField.Address() + " one-field\n" + wrongTypes.Address() + " wrong-types\n" +
                sim::LoopbackAddress(sim::FreeLoopbackPort()) + " dead\n");
  EXPECT_EQ(run.Run({"--targets", "site.txt", "--cycles", "3", "--interval", "0.2",
                     "--timeout-ms", "2000", "--retries", "0", "--non-repeaters", "0", "--json"}),
            1)
      << run.Err();
  const std::vector<std::string> lines = Lines(run.Out());
  ASSERT_EQ(lines.size(), 6u) << run.Out();
  struct Over {
    std::string verdict;
    unsigned answered;
    std::string cause;  // a part of it
  };
  const std::map<std::string, Over> expected = {
      // A walk's time may change by a hundredth from cycle to cycle: one
      // cause still, in the latest cycle's figures.
      {"slow", {"slow", 3, "slow in cycles 1-3"}},
      {"slow-then-silent", {"timeout", 2, "slow in cycles 1, 2"}},
      {"one-field", {"partial", 3, "partial in cycles 1-3: the record holds 1 of the 116 fields"}},
      {"wrong-types", {"wrong-types", 0, "wrong-types in cycles 1-3: the agent serves 116 of "}},
      {"dead", {"refused", 0, "refused in cycles 1-3: nothing listens on UDP port "}},
  };
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    const Json::Value object = fc_test::ParseJson(lines[i]);
    const std::string name = object["cabinet"].asString();
    SCOPED_TRACE(name);
    ASSERT_EQ(expected.count(name), 1u);
    const Over& over = expected.at(name);
    EXPECT_EQ(object["verdict"].asString(), over.verdict);
    EXPECT_EQ(object["answered"].asUInt(), over.answered);
    EXPECT_EQ(object["cause"].asString().rfind(over.cause, 0), 0u) << object["cause"].asString();
  }
  EXPECT_NE(run.Out().find("the network's delay | timeout in cycle 3: no answer in 1 × 2000 ms; "
                           "the agent answers a get"),
            std::string::npos)
      << run.Out();
  const Json::Value summary = fc_test::ParseJson(lines.back())["summary"];
  EXPECT_EQ(summary["verdicts"],
            fc_test::ParseJson(
                R"({"partial":1,"refused":1,"slow":1,"timeout":1,"wrong-types":1})"))
      << lines.back();
  EXPECT_NE(summary["line"].asString().find(
                "5 cabinets: 1 partial, 1 refused, 1 slow, 1 timeout, 1 wrong-types, in "),
            std::string::npos)
      << summary["line"].asString();
}

// An SNMPv3 agent that stops once the walk has begun, or after a few
// answers, is a time-out; one that still answers discovery is the privacy
// passphrase's.
TEST(FchostCauses, AnSnmpV3AgentThatStopsIsATimeOut) {
  constexpr const char* kAuth = "causes-Auth-1234";
  constexpr const char* kPriv = "causes-Priv-5678";
  const sim::SnmpdAgent agent(sim::CabinetVariables(), "Vantor57",
                              {{"monitor", sim::UsmUser::Level::kPriv, "SHA-256", kAuth, "AES",
                                kPriv}});
  fc_test::UdpRelay atTheWalk(agent.Port(), fc_test::UdpRelay::Mode::kPass);
  fc_test::UdpRelay midWalk(agent.Port(), fc_test::UdpRelay::Mode::kPass);
  atTheWalk.StopAfterEncrypted(0);
  midWalk.StopAfterEncrypted(3);
  FchostRun run;
  WriteFile(run.Path("secrets.json"), std::string(R"({"snmp_auth_passphrase":")") + kAuth +
                                          R"(","snmp_priv_passphrase":")" + kPriv + R"("})");
  ASSERT_EQ(::chmod(run.Path("secrets.json").c_str(), 0600), 0);
  WriteFile(run.Path("site.txt"),
            atTheWalk.Address() + " at-the-walk\n" + midWalk.Address() + " mid-walk\n");
  EXPECT_EQ(run.Run({"--targets", "site.txt", "--user", "monitor", "--secrets", "secrets.json",
                     "--timeout-ms", "400", "--retries", "0"}),
            1)
      << run.Err();
  const std::string out = run.Out();
  ExpectLines(out, {{"at-the-walk", "timeout",
                     "no answer in 1 × 400 ms; the agent answered fchost's engine discovery as "
                     "the check began, then stopped answering"},
                    {"mid-walk", "timeout", " answers: the agent stopped answering in the middle "
                                            "of the walk"}});
  EXPECT_EQ(out.find("privacy passphrase"), std::string::npos) << out;
}

// The device's own connect meets the refusal as soon as fchost's does, so
// the plug-in's line is there every time, before fchost's.
TEST(FchostCauses, ARefusedTcpPortShowsThePluginsLineEveryTime) {
  const std::string peer = "tcp:localhost:" + std::to_string(sim::FreeLoopbackPort());
  for (int i = 0; i < 10; ++i) {
    SCOPED_TRACE(i);
    FchostRun run;
    EXPECT_EQ(run.Run({"--address", peer}), 1);
    const std::string err = run.Err();
    const std::size_t plugin = err.find("snmpbulkwalk: Unknown host (" + peer +
                                        ") (Connection refused)\n");
    EXPECT_NE(plugin, std::string::npos) << err;
    EXPECT_LT(plugin, err.find("fchost: " + peer + ": refused: the TCP connection to localhost"))
        << err;
  }
}

// A cabinet that is off on its own network answers no ARP: the system says
// the host cannot be reached once it gives up on it.
TEST(FchostCauses, ACabinetOffOnTheLocalNetworkIsAnUnreachableHost) {
  const fc_test::NetNamespace space;
  if (!space.Made()) GTEST_SKIP() << "no network namespace: " << space.Why();
  // A link whose other end has no address: nobody answers ARP on it.
  // The system's word reaches this host's own sockets through loopback.
  ASSERT_TRUE(space.Run("sh -c 'ip link set lo up && ip link add fc0 type veth peer name fc1 && "
                        "ip addr add 10.77.0.1/24 dev fc0 && ip link set fc0 up && ip link set "
                        "fc1 up'"));
  FchostRun site;
  site.Through(space.Exec());
  WriteFile(site.Path("site.txt"), "udp:10.77.0.2:161 off\n");
  EXPECT_EQ(site.Run({"--targets", "site.txt", "--timeout-ms", "10000", "--retries", "0"}), 1);
  ExpectLines(site.Out(), {{"off", "host-unreachable",
                            "10.77.0.2 cannot be reached (No route to host): no machine answers "
                            "at that address on its network"}});
}

}  // namespace
