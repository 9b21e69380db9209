#pragma once

#include <json/value.h>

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

// `current` with appSetting.snmp_non_repeaters and snmp_max_repetitions laid
// over it, each where set, read as the device's own numbers
// (number_setting.h). Negative non-repeaters and max-repetitions below 1 are
// ignored; non-repeaters above 1 mean 1 (one variable is asked), and
// max-repetitions above the 32-bit INTEGER range is capped there. Pure apart
// from the JSON library's errors for arrays and objects.
RequestShape ReadRequestShape(const Json::Value& appSetting, RequestShape current);

// The max-repetitions to retry with after an answer with error status
// `errstat` to a request of `shape`, or 0 when the answer is a failure.
// Only tooBig to a request whose variable repeats more than once is
// retried, with half the repetitions (at least 1); in any other shape a
// smaller max-repetitions would not make the answer smaller.
long RepetitionsAfter(const RequestShape& shape, long errstat);

}  // namespace fc
