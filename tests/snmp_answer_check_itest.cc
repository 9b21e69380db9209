// Answers count only when they come from the cabinet: a relay in front of
// the simulated cabinet hands its answers back changed or unchanged.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "snmp/engine/exchange_engine.h"
#include "support/scripted_conversation.h"
#include "support/snmp_cabinet_values.h"
#include "support/snmp_device.h"
#include "support/udp_relay.h"

namespace fc_test {
namespace {

TEST(SnmpAnswerCheck, OnlyUnchangedAnswersFromThePeerCommit) {
  const CabinetValues values = MappedValues(1);
  sim::SnmpdAgent agent(values.variables);
  struct Case {
    const char* name;
    UdpRelay::Mode mode;
    bool commits;
  };
  const Case cases[] = {
      {"unchanged", UdpRelay::Mode::kPass, true},
      {"from another port", UdpRelay::Mode::kOtherPort, false},
      {"with another community", UdpRelay::Mode::kOtherCommunity, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UdpRelay relay(agent.Port(), c.mode, "Vantor57", "Vantor58");
    SnmpDevice made = MakeSnmpDevice(relay.Address());
    const std::vector<std::string> lines = CycleReports(*made.device);
    EXPECT_GE(relay.Answers(), 1u);
    if (c.commits) {
      EXPECT_TRUE(lines.empty());
      const auto sent = SentRecords(*made.observer);
      ASSERT_EQ(sent.size(), 1u);
      EXPECT_EQ(Untimed(sent[0]), Expect(values.record, 258));
    } else {
      // Dropped as if it never came: the request waits out its time-out.
      EXPECT_EQ(lines, std::vector<std::string>{"feedercabinet: SNMP walk failed for " +
                                                relay.Address() + " (status=2, errstat=-1)\n"});
      EXPECT_EQ(made.observer->Count("SendSP"), 0u);
    }
  }
}

// A UDP socket on [::1] and a port the system picked.
class Ipv6Socket {
 public:
  Ipv6Socket() : fd_(::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    socklen_t length = sizeof(address);
    ok_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
          ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    port_ = ntohs(address.sin6_port);
  }
  ~Ipv6Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return ok_; }
  int fd() const { return fd_; }
  std::string Address() const { return "udp6:[::1]:" + std::to_string(port_); }

 private:
  int fd_;
  bool ok_ = false;
  uint16_t port_ = 0;
};

// The same check over IPv6, whose transport keeps its addresses otherwise:
// an agent that answers the walk's first request with endOfMibView, from
// its own port or from another one.
TEST(SnmpAnswerCheck, Ipv6AnswersCountOnlyFromThePeersPort) {
  for (const bool otherPort : {false, true}) {
    SCOPED_TRACE(otherPort ? "another port" : "the peer's port");
    Ipv6Socket agent;
    Ipv6Socket other;
    if (!agent.ok() || !other.ok()) GTEST_SKIP() << "no IPv6 loopback";
    std::atomic<bool> stop{false};
    std::thread responder([&] {
      char buffer[65536];
      while (!stop) {
        pollfd waiter{agent.fd(), POLLIN, 0};
        if (::poll(&waiter, 1, 20) <= 0) continue;
        sockaddr_in6 from{};
        socklen_t length = sizeof(from);
        const ssize_t got = ::recvfrom(agent.fd(), buffer, sizeof(buffer), 0,
                                       reinterpret_cast<sockaddr*>(&from), &length);
        const auto request =
            got > 0 ? ber::ParseRequest(std::string(buffer, static_cast<std::size_t>(got)))
                    : std::nullopt;
        if (!request) continue;
        const std::string answer =
            ber::Response(0xA2, request->version, request->community, request->requestId, 0, 0,
                          {{request->names.front(), ber::Tlv(0x82, "")}});
        ::sendto(otherPort ? other.fd() : agent.fd(), answer.data(), answer.size(), 0,
                 reinterpret_cast<sockaddr*>(&from), length);
      }
    });
    SnmpDevice made = MakeSnmpDevice(agent.Address());
    const std::vector<std::string> lines = CycleReports(*made.device);
    stop = true;
    responder.join();
    if (otherPort) {
      EXPECT_EQ(lines, std::vector<std::string>{"feedercabinet: SNMP walk failed for " +
                                                agent.Address() + " (status=2, errstat=-1)\n"});
    } else {
      EXPECT_TRUE(lines.empty());  // a clean end with nothing stored
    }
  }
}

// An agent on 127.0.0.1 given as its IPv4-mapped IPv6 address, as the
// library's own tools reach it: the engine's IPv6 socket carries it, and
// the answer's source, reported in that form, is the peer's.
TEST(SnmpAnswerCheck, Ipv4MappedPeerIsReachedThroughTheDevice) {
  const CabinetValues values = MappedValues(1);
  sim::SnmpdAgent agent(values.variables);
  const std::string address = "udp6:[::ffff:127.0.0.1]:" + std::to_string(agent.Port());
  SnmpDevice made = MakeSnmpDevice(address);
  EXPECT_TRUE(CycleReports(*made.device).empty());
  const auto sent = SentRecords(*made.observer);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(Untimed(sent[0]), Expect(values.record, 258));
}

TEST(SnmpAnswerCheck, Ipv4MappedPeerIsReachedThroughTheEngine) {
  const CabinetValues values = MappedValues(1);
  sim::SnmpdAgent agent(values.variables);
  fc::UdpPeer peer;
  auto* mapped = reinterpret_cast<sockaddr_in6*>(&peer.address);
  mapped->sin6_family = AF_INET6;
  mapped->sin6_port = htons(agent.Port());
  ASSERT_EQ(inet_pton(AF_INET6, "::ffff:127.0.0.1", &mapped->sin6_addr), 1);
  peer.length = sizeof(*mapped);
  ScriptedConversation::Script script{peer, {801, 802}};
  script.timeout = std::chrono::seconds(2);
  script.community = "Vantor57";
  ScriptedConversation conversation(script);
  fc::ExchangeStop stop;
  const fc::ConversationEnd end = fc::ExchangeEngine::Instance().Run(conversation, stop);
  EXPECT_EQ(end.reason, fc::ConversationEnd::Reason::kOver) << end.error;
  EXPECT_EQ(conversation.Events(),
            (std::vector<std::string>{"answer 801 Vantor57", "answer 802 Vantor57"}));
}

}  // namespace
}  // namespace fc_test
