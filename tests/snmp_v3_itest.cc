// SNMPv3 against net-snmp's snmpd serving the cabinet to USM users: every
// security level commits the record; wrong credentials fail the cycle with
// the walk-failure line; no passphrase reaches any output.
#include <chrono>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/value.h>

#include "support/snmp_cabinet_values.h"
#include "support/snmp_device.h"

namespace fc_test {
namespace {

using Level = sim::UsmUser::Level;

const char kAuthPass[] = "fc-auth-Pass-4417";
const char kPrivPass[] = "fc-priv-Pass-9023";

std::vector<sim::UsmUser> Users() {
  return {
      {"fcnoauth", Level::kNoAuth, "", "", "", ""},
      {"fcauth", Level::kAuth, "SHA-256", kAuthPass, "", ""},
      {"fcpriv", Level::kPriv, "SHA-256", kAuthPass, "AES", kPrivPass},
      {"fcstrong", Level::kPriv, "SHA-512", kAuthPass, "AES-256", kPrivPass},
  };
}

Json::Value V3(const std::string& user, const std::string& level, const std::string& auth = "",
               const std::string& authPass = "", const std::string& priv = "",
               const std::string& privPass = "") {
  return V3App(user, level, auth, authPass, priv, privPass);
}

class SnmpV3 : public testing::Test {
 protected:
  // One cycle; its plug-in reports, with everything it wrote checked for
  // the passphrases.
  std::vector<std::string> Cycle(ProbeDevice& device) {
    CapturedOutput all;
    device.RefreshStatus();
    const std::string written = all.Stop();
    for (const char* secret : {kAuthPass, kPrivPass, "wrong-pass-0000"}) {
      EXPECT_EQ(written.find(secret), std::string::npos) << written;
    }
    std::vector<std::string> reports;
    std::istringstream lines(written);
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("feedercabinet: ", 0) == 0 || line.rfind("snmpbulkwalk", 0) == 0) {
        reports.push_back(line + "\n");
      }
    }
    return reports;
  }

  const CabinetValues values_ = MappedValues(1);
  sim::SnmpdAgent agent_{values_.variables, "Vantor57", Users()};
};

TEST_F(SnmpV3, EachSecurityLevelCommitsTheRecord) {
  const Json::Value cases[] = {
      V3("fcnoauth", "noAuthNoPriv"),
      V3("fcauth", "authNoPriv", "SHA-256", kAuthPass),
      V3("fcpriv", "authPriv", "SHA-256", kAuthPass, "AES", kPrivPass),
      V3("fcstrong", "authPriv", "SHA-512", kAuthPass, "AES-256", kPrivPass),
  };
  for (const Json::Value& app : cases) {
    SCOPED_TRACE(app["snmp_user"].asString());
    SnmpDevice made = MakeSnmpDevice(agent_.Address(), app);
    EXPECT_EQ(Cycle(*made.device), std::vector<std::string>{});
    // The next cycle discovers the engine afresh and commits again.
    EXPECT_EQ(Cycle(*made.device), std::vector<std::string>{});
    const auto sent = SentRecords(*made.observer);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(Untimed(sent[1]), Expect(values_.record, 258));
  }
}

TEST_F(SnmpV3, WrongCredentialsFailTheCycleWithoutCommit) {
  // The agent's report (status 1, errstat -1) where it can tell what is
  // wrong; silence (status 2, a time-out) where it cannot decrypt the
  // request; an authorizationError answer (16) to a level below the user's.
  struct Case {
    const char* name;
    Json::Value app;
    const char* failure;
  };
  const Case cases[] = {
      {"auth passphrase", V3("fcauth", "authNoPriv", "SHA-256", "wrong-pass-0000"),
       "status=1, errstat=-1"},
      {"user", V3("nobody", "authNoPriv", "SHA-256", kAuthPass), "status=1, errstat=-1"},
      {"auth protocol", V3("fcauth", "authNoPriv", "SHA", kAuthPass), "status=1, errstat=-1"},
      {"priv passphrase", V3("fcpriv", "authPriv", "SHA-256", kAuthPass, "AES", "wrong-pass-0000"),
       "status=2, errstat=-1"},
      {"priv protocol", V3("fcpriv", "authPriv", "SHA-256", kAuthPass, "AES-256", kPrivPass),
       "status=2, errstat=-1"},
      {"security level", V3("fcpriv", "authNoPriv", "SHA-256", kAuthPass), "status=0, errstat=16"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SnmpDevice made = MakeSnmpDevice(agent_.Address(), c.app);
    const std::vector<unsigned char> before = made.device->RecordBytes();
    EXPECT_EQ(Cycle(*made.device),
              std::vector<std::string>{"feedercabinet: SNMP walk failed for " + agent_.Address() +
                                       " (" + c.failure + ")\n"});
    EXPECT_EQ(made.observer->Count("SendSP"), 0u);
    EXPECT_EQ(made.device->RecordBytes(), before);
  }
  // A corrected setting takes effect at the next cycle of the same device.
  SnmpDevice made = MakeSnmpDevice(agent_.Address(), V3("fcauth", "authNoPriv", "SHA", kAuthPass));
  EXPECT_EQ(Cycle(*made.device).size(), 1u);
  Json::Value fixed(Json::objectValue);
  fixed["appSetting"]["snmp_auth_protocol"] = "SHA-256";
  // Keys are derived under the protocol's hash: a new one needs its
  // passphrase again.
  fixed["appSetting"]["snmp_auth_passphrase"] = kAuthPass;
  EXPECT_TRUE(made.device->InitSetting(fixed));
  EXPECT_EQ(Cycle(*made.device), std::vector<std::string>{});
  EXPECT_EQ(made.observer->Count("SendSP"), 1u);
}

// An agent restarted on its address and port between cycles, with the same
// user. With its engine id it is reached in the next cycle (its report of
// the new boot count resends the request). With another, the engine the
// device kept is unknown to it, and what it reports of that is nothing the
// device can read: that cycle times out, and the next one, having met the
// agent afresh, publishes and goes on publishing.
TEST_F(SnmpV3, AnAgentRestartedWithAnotherEngineIdIsMetAfreshAfterOneFailedCycle) {
  struct Case {
    const char* name;
    const char* engineAfter;
    bool failsOnce;
  };
  const Case cases[] = {
      {"the same engine id", "fcEngineOne", false},
      {"another engine id", "fcEngineTwo", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::SnmpdAgent agent(values_.variables, "Vantor57", Users(), false, "fcEngineOne");
    SnmpDevice made = MakeSnmpDevice(
        agent.Address(), V3("fcpriv", "authPriv", "SHA-256", kAuthPass, "AES", kPrivPass));
    EXPECT_EQ(Cycle(*made.device), std::vector<std::string>{});
    agent.Restart(values_.variables, c.engineAfter);
    std::vector<std::string> afterRestart;
    if (c.failsOnce) {
      afterRestart.push_back("feedercabinet: SNMP walk failed for " + agent.Address() +
                             " (status=2, errstat=-1)\n");
    }
    EXPECT_EQ(Cycle(*made.device), afterRestart);
    EXPECT_EQ(Cycle(*made.device), std::vector<std::string>{});
    EXPECT_EQ(Cycle(*made.device), std::vector<std::string>{});
    const auto sent = SentRecords(*made.observer);
    ASSERT_EQ(sent.size(), c.failsOnce ? 3u : 4u);
    EXPECT_EQ(Untimed(sent.back()), Expect(values_.record, 258));
  }
}

TEST(SnmpV3Settings, SettingsThatCannotWorkAreRefusedBeforeAnythingChanges) {
  UdpSink agent;
  SnmpDevice made = MakeSnmpDevice(agent.Address(), V3("fcauth", "authNoPriv", "SHA", kAuthPass));
  const int timeout = made.device->snmpSession_.timeout;
  Json::Value bad(Json::objectValue);
  bad["appSetting"] = V3("fcpriv", "authPriv", "SHA-256", kAuthPass, "AES", "short");
  bad["appSetting"]["use_thread"] = 1;
  bad["appSetting"]["snmp_timeout_ms"] = 50;
  CapturedOutput output;
  EXPECT_FALSE(made.device->InitSetting(bad));
  const std::string printed = output.Stop();
  EXPECT_EQ(printed.rfind("feedercabinet: settings refused: appSetting.snmp_priv_passphrase: ", 0),
            0u)
      << printed;
  EXPECT_EQ(printed.find(kAuthPass), std::string::npos);
  EXPECT_EQ(printed.find("short"), std::string::npos);
  EXPECT_EQ(made.device->sampleThread_, nullptr);
  EXPECT_EQ(made.device->snmpSession_.timeout, timeout);
}

// The engine probe waits like any request: destroying the device cuts it
// short.
TEST(SnmpV3Settings, DestroyingTheDeviceCutsEngineDiscoveryShort) {
  UdpSink agent;
  Json::Value app = V3("fcauth", "authNoPriv", "SHA-256", kAuthPass);
  app["use_thread"] = 1;
  app["snmp_timeout_ms"] = 10000;
  SnmpDevice made = MakeSnmpDevice(agent.Address(), app);
  ASSERT_TRUE(agent.Receive(std::chrono::seconds(5)));
  const Destruction destroyed = DestroyTimed(std::move(made.device));
  EXPECT_LT(destroyed.elapsed, std::chrono::seconds(1));
  EXPECT_TRUE(destroyed.lines.empty());
  EXPECT_EQ(made.observer->Count("SendSP"), 0u);
}

}  // namespace
}  // namespace fc_test
