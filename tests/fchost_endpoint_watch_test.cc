#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "sim/loopback_udp.h"
#include "wire/datagram_tap.h"

namespace fchost {
namespace {

AnswerSummary Answer(std::size_t field, uint32_t length) {
  AnswerSummary answer;
  answer.kind = AnswerSummary::Kind::kResponse;
  answer.version = 1;
  answer.fields = {field};
  answer.lengths = {length};
  return answer;
}

// A record's head says a text was cut when the cabinet sent more than the
// record holds: in that record's cycle, not in an earlier one.
TEST(FchostEndpointWatch, ACyclesFiguresHoldTheLengthsItsOwnAnswersCarried) {
  EndpointWatch watch;
  constexpr std::size_t kField = 3;
  watch.CountSend();
  watch.Take(Answer(kField, 60));
  EXPECT_EQ(CycleFigures(&watch).sent[kField], 60u);
  watch.CountSend();
  watch.Take(Answer(kField, 10));
  const RecordFigures second = CycleFigures(&watch);
  EXPECT_EQ(second.sent[kField], 10u);
  EXPECT_EQ(second.requests, 1u);
  EXPECT_EQ(CycleFigures(nullptr).sent[kField], 0u);
}

// Two cabinets of a site at one address and port (over UDP and TCP, say):
// each sees the endpoint's traffic, and what one takes stays the other's.
TEST(FchostEndpointWatch, TwoHoldersOfOneEndpointEachKeepWhatTheySaw) {
  const sim::LoopbackUdpSocket peer;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(peer.port());
  const auto* address = reinterpret_cast<const sockaddr*>(&to);
  const auto first = DatagramTap::Instance().Watch(address, sizeof(to));
  const auto second = DatagramTap::Instance().Watch(address, sizeof(to));
  ASSERT_NE(first, second);
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  const auto send = [&] {
    ASSERT_EQ(::sendto(fd, "x", 1, 0, address, sizeof(to)), 1);
  };
  send();
  EXPECT_EQ(first->TakeSeen().requests, 1u);
  EXPECT_EQ(first->TakeSeen().requests, 0u);
  EXPECT_EQ(second->TakeSeen().requests, 1u);
  DatagramTap::Instance().Unwatch(first);
  send();
  EXPECT_EQ(second->Snapshot().requests, 2u);
  EXPECT_EQ(first->Snapshot().requests, 1u);
  DatagramTap::Instance().Unwatch(second);
  EXPECT_TRUE(DatagramTap::Instance().Empty());
  ::close(fd);
}

}  // namespace
}  // namespace fchost
