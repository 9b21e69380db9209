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

// The same cycle in SNMPv2c, or in SNMPv3 at authPriv (SHA-256, AES), which
// adds the engine discovery and the cryptography to every cycle.
void BM_CycleAgainstCabinet(benchmark::State& state, bool v3) {
  const char* kAuth = "bench-auth-passphrase";
  const char* kPriv = "bench-priv-passphrase";
  // Created and destroyed on this thread, as the agent requires.
  sim::SnmpdAgent agent(sim::CabinetVariables(), "Vantor57",
                        {{"bench", sim::UsmUser::Level::kPriv, "SHA-256", kAuth, "AES", kPriv}});
  auto counter = std::make_shared<CommitCounter>();
  feedercabinet device;
  device.SetDataId(258);
  device.SetAddress(agent.Address());
  device.SetBAOSettings({});
  device.SetObserver(counter);
  Json::Value setting(Json::objectValue);
  Json::Value& app = setting["appSetting"];
  app["use_thread"] = 0;
  app["b_mode"] = 0;
  app["snmp_timeout_ms"] = 3000;
  if (v3) {
    app["snmp_version"] = "3";
    app["snmp_user"] = "bench";
    app["snmp_auth_passphrase"] = kAuth;
    app["snmp_priv_passphrase"] = kPriv;
  }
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
BENCHMARK_CAPTURE(BM_CycleAgainstCabinet, v2c, false)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_CycleAgainstCabinet, v3_authPriv, true)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
