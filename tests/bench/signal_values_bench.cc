// What appSetting.signal_values adds to a round: the record's 110 float
// fields made into the round's current values.
#include <cstring>

#include <benchmark/benchmark.h>
#include <json/value.h>

#include "record/feedercabinet_data.h"
#include "record/signal_values.h"

namespace {

void BM_SignalValues(benchmark::State& state) {
  feedercabinet_Data_t record;
  std::memset(&record, 0, sizeof(record));
  record.t1_c07 = 230.4f;
  for (auto _ : state) {
    Json::Value values = fc::SignalValues(record);
    benchmark::DoNotOptimize(values);
  }
}
BENCHMARK(BM_SignalValues);

}  // namespace

BENCHMARK_MAIN();
