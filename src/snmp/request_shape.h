#pragma once

namespace fc {

// What each GetBulk request of a walk asks for. The request names one
// variable, so non-repeaters is 1 (that variable is answered once) or 0 (it
// repeats up to maxRepetitions times).
struct RequestShape {
  long nonRepeaters = 1;
  long maxRepetitions = 100;
};

// RFC 3416 bounds of max-repetitions; the field is a 32-bit INTEGER.
constexpr long kMinRepetitions = 1;
constexpr long kMaxRepetitions = 2147483647;

// The max-repetitions to retry with after an answer with error status
// `errstat` to a request of `shape`, or 0 when the answer is a failure.
// Only tooBig to a request whose variable repeats more than once is
// retried, with half the repetitions (at least 1); in any other shape a
// smaller max-repetitions would not make the answer smaller.
long RepetitionsAfter(const RequestShape& shape, long errstat);

}  // namespace fc
