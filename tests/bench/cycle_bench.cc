// One whole acquisition cycle against the simulated cabinet on loopback:
// session open, the bulk walk, decoding, commit and round, session close.
#include <atomic>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>
#include <json/value.h>

#include "device/feedercabinet.h"
#include "host/host_call.h"
#include "sim/cabinet_profile.h"
#include "sim/snmpd_agent.h"

namespace {

class CommitCounter : public HostObserver {
 public:
  void OnHostCall(const HostCall& call) override {
    if (call.name == "SendSP") ++commits;
  }
  std::atomic<long> commits{0};
};

void BM_CycleAgainstCabinet(benchmark::State& state) {
  // Created and destroyed on this thread, as the agent requires.
  sim::SnmpdAgent agent(sim::CabinetVariables());
  auto counter = std::make_shared<CommitCounter>();
  feedercabinet device;
  device.SetDataId(258);
  device.SetAddress(agent.Address());
  device.SetBAOSettings({});
  device.SetObserver(counter);
  Json::Value setting(Json::objectValue);
  setting["appSetting"]["use_thread"] = 0;
  setting["appSetting"]["b_mode"] = 0;
  setting["appSetting"]["snmp_timeout_ms"] = 3000;
  if (!device.InitSetting(setting)) {
    state.SkipWithError("InitSetting failed");
    return;
  }
  long cycles = 0;
  for (auto _ : state) {
    device.do_sample();
    ++cycles;
  }
  if (counter->commits.load() != cycles) state.SkipWithError("a cycle did not commit");
  state.SetItemsProcessed(cycles);
}
// Mostly waiting on the agent: wall time is the cycle's time.
BENCHMARK(BM_CycleAgainstCabinet)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
