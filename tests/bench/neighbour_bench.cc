// A healthy device's cycle alone, and the same cycle beside bad neighbours
// (support/neighbours.h) that each begin a cycle with it, on host threads of
// their own, in one run. The last lines give, per healthy device, its cycle time
// beside the neighbours divided by its time alone; the target is at most
// 1.2. --neighbours=KIND,KIND... chooses the kinds (default: all of them).
//
// BM_HealthyBesideFlood does the same beside four devices whose agents
// answer each request with 50 datagrams of 64 KB in another community (the
// devices wait 100 ms for an answer and try three times), and
// its lines give the ratio of the healthy cycle's 95th percentile; the
// target is at most 1.3.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "support/hostile_agent.h"
#include "support/neighbours.h"
#include "support/output_capture.h"

namespace {

using fc_test::NeighbourKind;

fc_test::NeighbourPeers* gPeers = nullptr;
std::vector<NeighbourKind> gKinds;

void BM_HealthyCycle(benchmark::State& state) {
  const fc_test::DeviceSetup setup = gPeers->Healthy().at(static_cast<std::size_t>(state.range(0)));
  const bool beside = state.range(1) != 0;
  state.SetLabel(setup.name + (beside ? ", beside neighbours" : ", alone"));
  // The plug-in's lines, and the neighbours' failures by the thousand; the
  // reporter prints once this returns.
  fc_test::CapturedOutput quiet;
  fc_test::SnmpDevice made = fc_test::MakeSnmpDevice(setup.address, setup.app);
  std::unique_ptr<fc_test::RunningNeighbours> neighbours;
  if (beside) neighbours = std::make_unique<fc_test::RunningNeighbours>(*gPeers, gKinds);
  std::size_t committed = made.observer->Count("SendSP");
  for (auto _ : state) {
    if (neighbours) neighbours->Pulse();
    made.device->RefreshStatus();
    const std::size_t now = made.observer->Count("SendSP");
    if (now != committed + 1) {
      state.SkipWithError("a cycle published nothing");
      break;
    }
    committed = now;
  }
  if (neighbours) {
    state.counters["neighbour_cycles"] = static_cast<double>(neighbours->Cycles());
    neighbours.reset();
  }
}
BENCHMARK(BM_HealthyCycle)
    ->ArgNames({"healthy", "beside"})
    ->ArgsProduct({{0, 1, 2}, {0, 1}})
    ->UseRealTime()
    ->MinTime(1.0)
    // The median of three: the machine's load moves a single run more than
    // the neighbours should.
    ->Repetitions(3)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMicrosecond);

// Four devices on agents that flood each request's sender with answers in
// another community, each on a host thread of its own, beginning a cycle
// at each Pulse() that finds it idle (as RunningNeighbours).
class HostileFlood {
 public:
  static constexpr std::size_t kDevices = 4;
  static constexpr std::size_t kCopies = 50;
  static constexpr std::size_t kBytes = 64 * 1024;
  static constexpr int kTimeoutMs = 100;

  HostileFlood() {
    const fc_test::Reply flood = fc_test::Flood(
        kCopies, kBytes, "another-community",
        {{1, 3, 6, 1, 4, 1, 2011, 6, 178, 1, 1, 9, 10, 1, 1, 2, 4113}, fc_test::ber::Integer(7)});
    for (std::size_t i = 0; i < kDevices; ++i) {
      agents_.push_back(std::make_unique<fc_test::HostileAgent>(
          [flood](const fc_test::ber::Request&, std::size_t) { return flood; }));
      // A short wait and retries: each try is flooded again.
      Json::Value app(Json::objectValue);
      app["snmp_timeout_ms"] = kTimeoutMs;
      app["snmp_retries"] = 2;
      devices_.push_back(fc_test::MakeSnmpDevice(agents_.back()->Address(), app));
    }
    for (fc_test::SnmpDevice& made : devices_) {
      hosts_.emplace_back([this, &made] { Host(*made.device); });
    }
  }
  ~HostileFlood() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    pulsed_.notify_all();
    for (std::thread& host : hosts_) host.join();
  }
  HostileFlood(const HostileFlood&) = delete;
  HostileFlood& operator=(const HostileFlood&) = delete;

  void Pulse() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++pulses_;
    }
    pulsed_.notify_all();
  }
  std::size_t Datagrams() const {
    std::size_t sent = 0;
    for (const auto& agent : agents_) sent += agent->Sent();
    return sent;
  }

 private:
  void Host(fc_test::ProbeDevice& device) {
    std::size_t seen = 0;
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(mutex_);
        pulsed_.wait(lock, [&] { return stop_ || pulses_ > seen; });
        if (stop_) return;
        seen = pulses_;
      }
      device.RefreshStatus();
    }
  }

  std::vector<std::unique_ptr<fc_test::HostileAgent>> agents_;
  std::vector<fc_test::SnmpDevice> devices_;
  std::vector<std::thread> hosts_;
  std::mutex mutex_;
  std::condition_variable pulsed_;
  std::size_t pulses_ = 0;  // guarded by mutex_
  bool stop_ = false;       // guarded by mutex_
};

void BM_HealthyBesideFlood(benchmark::State& state) {
  const fc_test::DeviceSetup setup = gPeers->Healthy().at(static_cast<std::size_t>(state.range(0)));
  const bool beside = state.range(1) != 0;
  state.SetLabel(setup.name + (beside ? ", beside the 64 KB flood" : ", alone"));
  fc_test::CapturedOutput quiet;
  fc_test::SnmpDevice made = fc_test::MakeSnmpDevice(setup.address, setup.app);
  std::unique_ptr<HostileFlood> flood;
  if (beside) flood = std::make_unique<HostileFlood>();
  std::size_t committed = made.observer->Count("SendSP");
  std::vector<double> cycles;
  for (auto _ : state) {
    if (flood) flood->Pulse();
    const auto start = std::chrono::steady_clock::now();
    made.device->RefreshStatus();
    cycles.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
                         .count());
    const std::size_t now = made.observer->Count("SendSP");
    if (now != committed + 1) {
      state.SkipWithError("a cycle published nothing");
      break;
    }
    committed = now;
  }
  if (!cycles.empty()) {
    std::sort(cycles.begin(), cycles.end());
    state.counters["p95_us"] = cycles[std::min(cycles.size() - 1, cycles.size() * 95 / 100)];
    state.counters["max_us"] = cycles.back();
  }
  if (flood) {
    state.counters["flood_datagrams"] = static_cast<double>(flood->Datagrams());
    flood.reset();
  }
}
BENCHMARK(BM_HealthyBesideFlood)
    ->ArgNames({"healthy", "beside"})
    ->ArgsProduct({{0, 1, 2}, {0, 1}})
    ->UseRealTime()
    ->MinTime(2.0)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMicrosecond);

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
      times_[run.run_name.str()] = run.GetAdjustedRealTime();
      const auto p95 = run.counters.find("p95_us");
      if (p95 != run.counters.end()) p95s_[run.run_name.str()] = p95->second.value;
    }
  }

  void PrintRatios() const {
    const std::vector<fc_test::DeviceSetup> healthy = gPeers->Healthy();
    for (std::size_t i = 0; i < healthy.size(); ++i) {
      const std::string base = "BM_HealthyCycle/healthy:" + std::to_string(i);
      const double alone = Time(base + "/beside:0/");
      const double beside = Time(base + "/beside:1/");
      if (alone <= 0 || beside <= 0) {
        std::printf("%s: not measured\n", healthy[i].name.c_str());
        continue;
      }
      std::printf("%s: cycle beside neighbours / alone: %.2f (target <= 1.2)\n",
                  healthy[i].name.c_str(), beside / alone);
    }
    for (std::size_t i = 0; i < healthy.size(); ++i) {
      const std::string base = "BM_HealthyBesideFlood/healthy:" + std::to_string(i);
      const double alone = Find(p95s_, base + "/beside:0/");
      const double beside = Find(p95s_, base + "/beside:1/");
      if (alone <= 0 || beside <= 0) continue;
      std::printf("%s: p95 cycle beside the 64 KB flood / alone: %.0f / %.0f us = %.2f (target <= 1.3)\n",
                  healthy[i].name.c_str(), beside, alone, beside / alone);
    }
  }

 private:
  // The run whose name begins with `prefix` (the options follow); 0 if none.
  double Time(const std::string& prefix) const { return Find(times_, prefix); }
  static double Find(const std::map<std::string, double>& values, const std::string& prefix) {
    for (const auto& [name, value] : values) {
      if (name.rfind(prefix, 0) == 0) return value;
    }
    return 0;
  }

  std::map<std::string, double> times_;
  std::map<std::string, double> p95s_;  // of BM_HealthyBesideFlood
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  gKinds = fc_test::AllNeighbourKinds();
  const std::string flag = "--neighbours=";
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], flag.c_str(), flag.size()) != 0) {
      std::fprintf(stderr, "neighbour_bench: unknown argument %s\n", argv[i]);
      return 1;
    }
    gKinds = fc_test::ParseNeighbourKinds(argv[i] + flag.size());
  }
  std::printf("neighbours:");
  for (NeighbourKind kind : gKinds) std::printf(" %s", fc_test::NeighbourName(kind));
  std::printf("\n");
  // Created and destroyed on this thread, as the agents require.
  fc_test::NeighbourPeers peers;
  gPeers = &peers;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
