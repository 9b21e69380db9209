/*
 * Starts a real snmpd through sim::SnmpdAgent and reads its variables back with net-snmp gets, so
 * the checks cover the written configuration, the process and the wire. The tests first compare
 * each served value's type and content, then follow one agent through restart, pause, resume and
 * destruction by its process ids. The last test starts no process: it calls the configuration
 * builder alone and compares its text, or expects it to throw. A missing answer is itself a result
 * here, used for a wrong community and for a paused agent.
 */
#include <signal.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim/snmp_get.h"
#include "sim/snmpd_agent.h"

namespace {

constexpr const char* kBase = ".1.3.6.1.4.1.2011.6.178.1.1.9.10.1.1.";

struct Got {
  u_char type;
  std::string bytes;  // the value's raw bytes
  long integer;       // the value as a number, for numeric types
};

// One SNMP get over net-snmp; nothing when no response came.
std::optional<Got> Get(const std::string& peer, const std::string& community,
                       const std::string& name, long timeoutUs = 500000) {
  // The handle keeps the response alive until the return, so type and value are copied into Got
  // before it goes.
  const fc::PduHandle response = sim::SnmpGet(peer, community, name, timeoutUs);
  if (!response || !response->variables) return std::nullopt;
  const netsnmp_variable_list* var = response->variables;
  // Length comes from val_len, not from a terminator, so a value with a NUL inside keeps its tail.
  Got got{var->type, std::string(reinterpret_cast<const char*>(var->val.string), var->val_len),
          0};
  // Strings are left at 0: their buffer may be shorter than a long, and reading it as one could
  // run past its end.
  if (var->type != ASN_OCTET_STR && var->val.integer != nullptr) got.integer = *var->val.integer;
  return got;
}

// Signal 0 delivers nothing and only asks whether the pid exists. A refusal such as EPERM still
// means that it does; only ESRCH means gone. An ended child that nobody has waited for also counts
// as alive, so a false result needs the agent to have been reaped.
bool Alive(pid_t pid) { return ::kill(pid, 0) == 0 || errno != ESRCH; }

TEST(SimAgent, ServesEveryTypeByteForByte) {
  // The explicit length 4 keeps all of A, NUL, B and 0xff; without it the string would end after
  // A.
  const std::string withNul("A\0B\xff", 4);
  std::vector<sim::AgentVariable> vars = {
      {std::string(kBase) + "2.4113", sim::VarType::kInteger, "-7"},
      {std::string(kBase) + "3.4113", sim::VarType::kGauge, "4294967295"},
      {std::string(kBase) + "4.4113", sim::VarType::kCounter, "123"},
      {std::string(kBase) + "7.4113", sim::VarType::kTimeTicks, "1000"},
      {std::string(kBase) + "5.4113", sim::VarType::kOctetString, "rated 400 V \"main\""},
      {std::string(kBase) + "6.4113", sim::VarType::kOctetString, withNul},
      {std::string(kBase) + "51.4113", sim::VarType::kOctetString, ""},
  };
  sim::SnmpdAgent agent(vars);
  EXPECT_EQ(agent.Address(), "udp:127.0.0.1:" + std::to_string(agent.Port()));
  struct Expect {
    u_char type;
    long number;
  };
  // Row i belongs to vars[i], so the four numeric variables must stay first and in this order.
  // With the mask below, -7 is compared as 4294967289 on both sides.
  const Expect expects[] = {{ASN_INTEGER, -7}, {ASN_GAUGE, 4294967295L}, {ASN_COUNTER, 123},
                            {ASN_TIMETICKS, 1000}};
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(vars[i].oid);
    auto got = Get(agent.Address(), "Vantor57", vars[i].oid);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->type, expects[i].type);
    // net-snmp keeps unsigned values in a long without sign extension.
    EXPECT_EQ(static_cast<unsigned long>(got->integer) & 0xffffffffUL,
              static_cast<unsigned long>(expects[i].number) & 0xffffffffUL);
  }
  for (std::size_t i = 4; i < vars.size(); ++i) {
    SCOPED_TRACE(vars[i].oid);
    auto got = Get(agent.Address(), "Vantor57", vars[i].oid);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->type, ASN_OCTET_STR);
    EXPECT_EQ(got->bytes, vars[i].value);
  }
  // Read-only community: anyone else gets silence.
  EXPECT_FALSE(Get(agent.Address(), "public", vars[0].oid, 200000));
}

TEST(SimAgent, RestartServesNewValuesOnTheSamePortAndStopCleansUp) {
  const std::string name = std::string(kBase) + "2.4113";
  // Both pids live outside the block, because the second one is checked after the agent's
  // destructor has run.
  pid_t firstPid = -1, secondPid = -1;
  {
    sim::SnmpdAgent agent({{name, sim::VarType::kInteger, "1"}}, "other");
    // Taken before Restart, since Pid() names the new process afterwards.
    firstPid = agent.Pid();
    const uint16_t port = agent.Port();
    agent.Restart({{name, sim::VarType::kInteger, "2"}});
    secondPid = agent.Pid();
    EXPECT_EQ(agent.Port(), port);
    EXPECT_FALSE(Alive(firstPid));
    auto got = Get(agent.Address(), "other", name);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->integer, 2);

    agent.Pause();
    EXPECT_FALSE(Get(agent.Address(), "other", name, 200000));
    agent.Resume();
    EXPECT_TRUE(Get(agent.Address(), "other", name));
    agent.Pause();  // the destructor must stop a frozen agent too
  }
  EXPECT_FALSE(Alive(secondPid));
}

TEST(SimAgent, ConfigRefusesWhatSnmpdWouldMisread) {
  const std::string name = std::string(kBase) + "2.4113";
  // Each entry breaks one rule: a non-numeric OID part, a fraction, one above the signed 32-bit
  // maximum, a negative gauge, 2^32 for a counter, and a line break that would start a second
  // directive in the configuration.
  const std::vector<sim::AgentVariable> bad[] = {
      {{"1.3.x.6", sim::VarType::kInteger, "1"}},
      {{name, sim::VarType::kInteger, "12.5"}},
      {{name, sim::VarType::kInteger, "2147483648"}},
      {{name, sim::VarType::kGauge, "-1"}},
      {{name, sim::VarType::kCounter, "4294967296"}},
      {{name, sim::VarType::kTimeTicks, "1\noverride"}},
  };
  for (const auto& vars : bad) {
    SCOPED_TRACE(vars[0].oid + " " + vars[0].value);
    EXPECT_THROW(sim::SnmpdConfig(161, "Vantor57", vars), std::invalid_argument);
  }
  EXPECT_THROW(sim::SnmpdConfig(161, "two words", {}), std::invalid_argument);
  // The first OID is passed without its leading dot and comes out with it. The lowest 32-bit
  // integer is still accepted, and the text is written as hex, so its line break becomes 0a and
  // cannot split the line.
  const std::string config =
      sim::SnmpdConfig(16161, "Vantor57",
                       {{name.substr(1), sim::VarType::kInteger, "-2147483648"},
                        {name, sim::VarType::kOctetString, std::string("a\n", 2)}});
  EXPECT_EQ(config,
            "agentAddress udp:127.0.0.1:16161\n"
            "rocommunity Vantor57 127.0.0.1\n"
            "override " + name + " integer -2147483648\n"
            "override " + name + " octet_str 0x610a\n");
}

}  // namespace
