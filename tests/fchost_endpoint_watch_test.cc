#include <gtest/gtest.h>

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

}  // namespace
}  // namespace fchost
