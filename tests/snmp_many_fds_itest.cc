// A host of a thousand cabinets holds more than 1,024 descriptors, so a
// device's session socket and stop descriptor are numbered above what a
// plain fd_set can hold. Every test here runs with the low descriptors taken.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/snmp_cabinet_values.h"
#include "support/snmp_device.h"

namespace fc_test {
namespace {

// Every descriptor below this one is held, so anything opened later lands
// above FD_SETSIZE.
constexpr int kFloor = 1100;
// The floor plus room for the agent, the device and the test's own captures.
constexpr rlim_t kNeededLimit = 1200;
constexpr rlim_t kWantedLimit = 4096;

class ManyDescriptors : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved_), 0) << std::strerror(errno);
    rlimit raised = saved_;
    if (raised.rlim_cur != RLIM_INFINITY && raised.rlim_cur < kWantedLimit) {
      raised.rlim_cur = raised.rlim_max == RLIM_INFINITY || raised.rlim_max > kWantedLimit
                            ? kWantedLimit
                            : raised.rlim_max;
      if (setrlimit(RLIMIT_NOFILE, &raised) == 0) restore_ = true;
      ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &raised), 0);
    }
    if (raised.rlim_cur != RLIM_INFINITY && raised.rlim_cur < kNeededLimit) {
      GTEST_SKIP() << "descriptor limit " << raised.rlim_cur << " (hard " << raised.rlim_max
                   << ") is below " << kNeededLimit;
    }
    // Close-on-exec, so the snmpd a test starts inherits none of them.
    const int devNull = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(devNull, 0) << std::strerror(errno);
    held_.push_back(devNull);
    // Lowest free number each time: once one reaches the floor, every
    // number below it is taken.
    while (held_.back() < kFloor) {
      const int fd = fcntl(devNull, F_DUPFD_CLOEXEC, 0);
      ASSERT_GE(fd, 0) << "after " << held_.size() << " descriptors: " << std::strerror(errno);
      held_.push_back(fd);
    }
    const int probe = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(probe, 0) << std::strerror(errno);
    close(probe);
    ASSERT_GT(probe, FD_SETSIZE) << "the next socket must be out of a plain fd_set's reach";
  }

  void TearDown() override {
    for (int fd : held_) close(fd);
    held_.clear();
    if (restore_) setrlimit(RLIMIT_NOFILE, &saved_);
  }

 private:
  rlimit saved_{};
  bool restore_ = false;
  std::vector<int> held_;
};

std::vector<sim::AgentVariable> Served(const CabinetValues& values) {
  std::vector<sim::AgentVariable> served = values.variables;
  for (const auto& extra : UnmappedVariables()) served.push_back(extra);
  return served;
}

TEST_F(ManyDescriptors, CycleAgainstTheCabinetCommitsTheAgentsValues) {
  const CabinetValues values = MappedValues(1);
  sim::SnmpdAgent agent(Served(values));
  for (int useThread : {0, 1}) {
    SCOPED_TRACE(useThread);
    const uint32_t dataId = 300 + useThread;
    Json::Value app(Json::objectValue);
    app["use_thread"] = useThread;
    app["snmp_timeout_ms"] = 3000;
    std::vector<std::string> lines;
    std::vector<std::vector<unsigned char>> sent;
    {
      StderrCapture capture;
      SnmpDevice made = MakeSnmpDevice(agent.Address(), app, dataId);
      if (useThread) {
        ASSERT_TRUE(made.observer->WaitFor("SendSP", 1, std::chrono::seconds(30)));
      } else {
        made.device->RefreshStatus();
      }
      sent = SentRecords(*made.observer);
      ASSERT_FALSE(sent.empty());
      EXPECT_EQ(Untimed(made.device->RecordBytes()), Expect(values.record, dataId));
      made.device.reset();
      lines = capture.Lines();
    }
    EXPECT_EQ(lines, std::vector<std::string>{});
    EXPECT_EQ(Untimed(sent[0]), Expect(values.record, dataId));
  }
}

TEST_F(ManyDescriptors, SilentAgentTimesOutAfterItsRetry) {
  UdpSink silent;
  Json::Value app(Json::objectValue);
  app["snmp_timeout_ms"] = 200;
  app["snmp_retries"] = 1;
  SnmpDevice made = MakeSnmpDevice(silent.Address(), app);
  const std::vector<unsigned char> before = made.device->RecordBytes();
  const std::vector<std::string> lines = CycleReports(*made.device);
  EXPECT_EQ(lines, std::vector<std::string>{"feedercabinet: SNMP walk failed for " +
                                            silent.Address() + " (status=2, errstat=-1)\n"});
  EXPECT_EQ(silent.CountFor(std::chrono::milliseconds(200)), 2u) << "the request and its retry";
  EXPECT_EQ(made.observer->Count("SendSP"), 0u);
  EXPECT_EQ(made.device->RecordBytes(), before);
}

TEST_F(ManyDescriptors, DestroyingADeviceWaitingOnASilentAgentIsPrompt) {
  UdpSink silent;
  auto observer = std::make_shared<RecordingObserver>();
  auto device = std::make_unique<ProbeDevice>();
  Attach(*device, 258, silent.Address(), observer);
  // The default session: 10 s per attempt, one retry.
  ASSERT_TRUE(device->InitSetting(ParseJson(R"({"appSetting": {"use_thread": 1, "b_mode": 0}})")));
  ASSERT_TRUE(silent.Receive(std::chrono::seconds(10)));
  const Destruction destroyed = DestroyTimed(std::move(device));
  EXPECT_LT(destroyed.elapsed, std::chrono::seconds(1));
  EXPECT_TRUE(destroyed.lines.empty());
  EXPECT_EQ(observer->Count("SendSP"), 0u);
}

}  // namespace
}  // namespace fc_test

namespace fc_test {
namespace {

// Out of descriptors, a stream peer's cycle says so rather than calling the
// peer unknown. (Datagram peers share the exchange engine's sockets, which
// it makes once; its own test covers their failure.)
TEST(OutOfDescriptors, ACycleNamesTheMissingSocket) {
  for (const char* address : {"tcp:127.0.0.1:9"}) {
    SCOPED_TRACE(address);
    SnmpDevice made = MakeSnmpDevice(address);
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    std::vector<int> held;
    {
      StderrCapture capture;
      // Every descriptor the limit allows is taken.
      const int devNull = open("/dev/null", O_RDONLY | O_CLOEXEC);
      ASSERT_GE(devNull, 0);
      held.push_back(devNull);
      rlimit low = saved;
      low.rlim_cur = static_cast<rlim_t>(devNull) + 64;
      ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
      for (int fd; (fd = fcntl(devNull, F_DUPFD_CLOEXEC, 0)) >= 0;) held.push_back(fd);
      made.device->RefreshStatus();
      for (int fd : held) close(fd);
      ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
      const std::vector<std::string> lines = capture.Lines();
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0].rfind("snmpbulkwalk: No socket (" + std::string(address) + ")", 0), 0u)
          << lines[0];
      EXPECT_NE(lines[0].find("Too many open files"), std::string::npos) << lines[0];
    }
  }
}

}  // namespace
}  // namespace fc_test
