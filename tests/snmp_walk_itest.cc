// The walk against net-snmp's own snmpd serving the cabinet's subtree.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim/loopback_udp.h"
#include "snmp/library_lock.h"
#include "support/snmp_cabinet_values.h"
#include "support/snmp_device.h"

namespace fc_test {
namespace {

std::vector<sim::AgentVariable> Concat(std::vector<sim::AgentVariable> a,
                                       const std::vector<sim::AgentVariable>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(SnmpWalk, EveryMappedVariableLandsInItsFieldAndNothingElseChanges) {
  const CabinetValues values = MappedValues(1);
  // Unmapped variables are served beside the mapped ones, so one that strayed into the record
  // would break the comparison with the expected bytes.
  sim::SnmpdAgent agent(Concat(values.variables, UnmappedVariables()));
  SnmpDevice made = MakeSnmpDevice(agent.Address(), Json::Value(), 258);
  EXPECT_TRUE(CycleReports(*made.device).empty());
  const auto sent = SentRecords(*made.observer);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(Untimed(sent[0]), Expect(values.record, 258));
  EXPECT_EQ(Untimed(made.device->RecordBytes()), Expect(values.record, 258));
  // A committed cycle sets this time; the dead-port test checks that a failed one leaves it unset.
  EXPECT_FALSE(made.device->updateTime_.is_not_a_date_time());
}

TEST(SnmpWalk, SecondCycleCommitsNewValuesAndKeepsWhatDidNotArrive) {
  sim::SnmpdAgent agent(MappedValues(1).variables);
  SnmpDevice made = MakeSnmpDevice(agent.Address());
  made.device->RefreshStatus();
  ASSERT_EQ(made.observer->Count("SendSP"), 1u);

  // Every other field changes; the rest are no longer served.
  auto even = [](std::size_t i) { return i % 2 == 0; };
  // Fields 0, 2, 4 and so on now come from MappedValues(2), while the odd ones are gone from the
  // agent. The device must therefore keep the odd values of its first cycle, which is the record
  // built below: the first one overlaid at the even fields.
  agent.Restart(Concat(MappedValues(2, even).variables, UnmappedVariables()));
  made.device->RefreshStatus();
  std::vector<unsigned char> expected = MappedValues(1).record;
  Overlay(expected, 2, even);
  const auto sent = SentRecords(*made.observer);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(Untimed(sent[1]), Expect(expected, 258));
  // Guards the check above: had the overlay changed nothing, a second cycle that merely sent the
  // old record again would pass it.
  EXPECT_NE(Untimed(sent[1]), Untimed(sent[0]));
}

TEST(SnmpWalk, BulkShapeCommitsTheSameRecordAsTheDefaultShape) {
  const CabinetValues values = MappedValues(1);
  // The neighbouring subtree comes after the walked one: bulk answers run
  // past the end of the cabinet's.
  sim::SnmpdAgent agent(Concat(values.variables, UnmappedVariables()));
  Json::Value bulk(Json::objectValue);
  // With no non-repeaters, each name asked for is repeated, up to 100 successors in one answer.
  bulk["snmp_non_repeaters"] = 0;
  bulk["snmp_max_repetitions"] = 100;
  SnmpDevice byDefault = MakeSnmpDevice(agent.Address(), Json::Value(), 258);
  SnmpDevice inBulk = MakeSnmpDevice(agent.Address(), bulk, 258);
  EXPECT_TRUE(CycleReports(*byDefault.device).empty());
  EXPECT_TRUE(CycleReports(*inBulk.device).empty());
  const auto sentByDefault = SentRecords(*byDefault.observer);
  const auto sentInBulk = SentRecords(*inBulk.observer);
  ASSERT_EQ(sentByDefault.size(), 1u);
  ASSERT_EQ(sentInBulk.size(), 1u);
  EXPECT_EQ(Untimed(sentInBulk[0]), Untimed(sentByDefault[0]));
  // Agreement between the two shapes is not enough, as both could be wrong in the same way; this
  // ties them to the values served.
  EXPECT_EQ(Untimed(sentInBulk[0]), Expect(values.record, 258));
}

// What an earlier library call on the cycle's thread logged under the lock
// is no line of the walk's.
TEST(SnmpWalk, AWalkWritesNoLineThatAnEarlierCallLogged) {
  sim::SnmpdAgent agent(MappedValues(1).variables);
  SnmpDevice made = MakeSnmpDevice(agent.Address());
  {
    // The inner block releases the lock before the cycle starts. The logged line has the same
    // "snmpbulkwalk: " start as the library lines that CycleReports returns for an unknown host,
    // so a leftover would show up in its result.
    const fc::LibraryLock lock;
    snmp_log(LOG_ERR, "snmpbulkwalk: a line of an earlier call\n");
  }
  EXPECT_EQ(CycleReports(*made.device), std::vector<std::string>{});
  EXPECT_EQ(made.observer->Count("SendSP"), 1u);
}

TEST(SnmpWalk, DeadPortGivesOneTimeoutLineAndNoCommit) {
  // Held, never read: a port that was merely free could meanwhile go to a
  // neighbouring test's agent.
  const sim::LoopbackUdpSocket silent;
  const std::string address = sim::LoopbackAddress(silent.port());

  Json::Value app(Json::objectValue);
  // Even with a retry, the cycle must report the failure once, not once per attempt.
  app["snmp_retries"] = 1;
  SnmpDevice made = MakeSnmpDevice(address, app);
  const std::vector<unsigned char> before = made.device->RecordBytes();
  const std::vector<std::string> lines = CycleReports(*made.device);
  // Status 2 is the library's time-out, and errstat is -1 because no answer came to carry an error
  // status.
  EXPECT_EQ(lines, std::vector<std::string>{"feedercabinet: SNMP walk failed for " + address +
                                            " (status=2, errstat=-1)\n"});
  EXPECT_EQ(made.observer->Count("SendSP"), 0u);
  EXPECT_EQ(made.device->RecordBytes(), before);
  EXPECT_TRUE(made.device->updateTime_.is_not_a_date_time());
}

TEST(SnmpWalk, WrongCommunityIsATimeout) {
  sim::SnmpdAgent agent(MappedValues(1).variables, "other");
  SnmpDevice made = MakeSnmpDevice(agent.Address());
  const std::vector<std::string> lines = CycleReports(*made.device);
  // An agent drops a request with a community it does not know instead of answering it, so the
  // line is the same as for a dead port.
  EXPECT_EQ(lines, std::vector<std::string>{"feedercabinet: SNMP walk failed for " +
                                            agent.Address() + " (status=2, errstat=-1)\n"});
  EXPECT_EQ(made.observer->Count("SendSP"), 0u);

  // The same agent answers once the community matches, which shows that the time-out above came
  // from the community and not from an agent that was down.
  Json::Value app(Json::objectValue);
  app["community"] = "other";
  SnmpDevice configured = MakeSnmpDevice(agent.Address(), app);
  configured.device->RefreshStatus();
  EXPECT_EQ(configured.observer->Count("SendSP"), 1u);
}

}  // namespace
}  // namespace fc_test
