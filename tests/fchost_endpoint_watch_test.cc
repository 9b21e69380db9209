#include <gtest/gtest.h>

#include <string>

#include "sim/ber.h"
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
