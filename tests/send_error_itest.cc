// A send that fails is named as what it is: the walk's failure line, as the
// library's synchronous call reports a failed send; only a process without
// descriptors has no socket.
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim/snmpd_agent.h"
#include "support/interposed_call.h"
#include "support/snmp_cabinet_values.h"
#include "support/snmp_device.h"

namespace {

// The errno that the process's next sendmmsg calls fail with; 0: they go out.
std::atomic<int> failSends{0};

}  // namespace

extern "C" int sendmmsg(int fd, mmsghdr* messages, unsigned int count, int flags) {
  using SendMmsg = int (*)(int, mmsghdr*, unsigned int, int);
  static const SendMmsg next = fc_test::NextCall<SendMmsg>("sendmmsg", "__interceptor_sendmmsg");
  if (const int error = failSends.load()) {
    errno = error;
    return -1;
  }
  return next(fd, messages, count, flags);
}

namespace fc_test {
namespace {

TEST(SendError, AFailedSendIsTheWalksFailureAndOnlyMissingDescriptorsHaveNoSocket) {
  sim::SnmpdAgent agent(MappedValues(1).variables);
  struct Case {
    int error;
    std::string line;  // the start of the one line of the cycle
  };
  const Case cases[] = {
      {ENOBUFS, "feedercabinet: SNMP walk failed for " + agent.Address() +
                    " (status=1, errstat=-1)\n"},
      {ENOMEM, "feedercabinet: SNMP walk failed for " + agent.Address() +
                   " (status=1, errstat=-1)\n"},
      {EMFILE, "snmpbulkwalk: No socket (" + agent.Address() + ")"},
      {ENFILE, "snmpbulkwalk: No socket (" + agent.Address() + ")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    SnmpDevice made = MakeSnmpDevice(agent.Address());
    failSends = c.error;
    const std::vector<std::string> lines = CycleReports(*made.device);
    failSends = 0;
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].substr(0, c.line.size()), c.line);
    EXPECT_EQ(made.observer->Count("SendSP"), 0u);
    // The next send goes out and the cycle commits.
    EXPECT_TRUE(CycleReports(*made.device).empty());
    EXPECT_EQ(made.observer->Count("SendSP"), 1u);
  }
}

}  // namespace
}  // namespace fc_test
