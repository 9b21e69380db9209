#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "sim/ber.h"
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

// A request is timed by the first answer with its id; a late answer to an
// attempt already given up on neither times anything nor answers the
// request that followed it.
TEST(FchostEndpointWatch, RoundTripsAreThoseOfEachRequestsOwnAnswer) {
  EndpointWatch watch;
  AnswerSummary answer = Answer(3, 4);
  watch.CountSend(7);
  answer.messageId = 7;
  watch.Take(answer);
  EXPECT_EQ(watch.Snapshot().roundTrips.size(), 1u);
  EXPECT_FALSE(watch.Snapshot().lastUnanswered);
  watch.CountSend(8);
  watch.Take(answer);  // 7 again, late
  const EndpointWatch::Seen seen = watch.Snapshot();
  EXPECT_EQ(seen.roundTrips.size(), 1u);
  EXPECT_TRUE(seen.lastUnanswered);
  EXPECT_EQ(seen.unanswered, 0u);
  EXPECT_EQ(seen.answers, 2u);
  // Bytes that are no SNMP message are counted apart.
  watch.Take(AnswerSummary{}, 20);
  EXPECT_EQ(watch.Snapshot().notSnmpBytes, 20u);
  EXPECT_EQ(watch.Snapshot().answers, 2u);
}

// A stream's reads may cut a message anywhere; it counts once complete.
TEST(FchostEndpointWatch, AStreamMessageCountsOnceWholeAndBytesThatStartNoneAreNoSnmp) {
  using namespace sim;
  const std::string answer =
      BerTlv(kBerSequence, BerInteger(1) + BerOctets("c") +
                               BerTlv(kBerResponse, BerInteger(9) + BerInteger(0) + BerInteger(0) +
                                                        BerTlv(kBerSequence, std::string(300, 0))));
  const auto* bytes = reinterpret_cast<const unsigned char*>(answer.data());
  EndpointWatch watch;
  watch.TakeStream(bytes, 3);
  EXPECT_EQ(watch.Snapshot().answers, 0u);
  watch.TakeStream(bytes + 3, answer.size() - 3);
  watch.TakeStream(bytes, answer.size());  // a second one, whole
  EXPECT_EQ(watch.Snapshot().answers, 2u);
  EXPECT_EQ(watch.Snapshot().notSnmpBytes, 0u);
  const struct {
    std::string bytes;
  } garbage[] = {{"SSH-2.0-x\r\n"}, {std::string("\x30\x84\x7f\xff\xff\xff", 6)}};
  for (const auto& g : garbage) {
    EndpointWatch other;
    other.TakeStream(reinterpret_cast<const unsigned char*>(g.bytes.data()), g.bytes.size());
    EXPECT_EQ(other.Snapshot().notSnmpBytes, g.bytes.size());
    EXPECT_EQ(other.Snapshot().answers, 0u);
  }
}

}  // namespace
}  // namespace fchost
