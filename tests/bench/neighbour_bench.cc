// A healthy device's cycle alone, and the same cycle beside bad neighbours
// (support/neighbours.h) that each begin a cycle with it, on host threads of
// their own, in one run. The last lines give, per healthy device, its cycle time
// beside the neighbours divided by its time alone; the target is at most
// 1.2. --neighbours=KIND,KIND... chooses the kinds (default: all of them).
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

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

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
      times_[run.run_name.str()] = run.GetAdjustedRealTime();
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
  }

 private:
  // The run whose name begins with `prefix` (the options follow); 0 if none.
  double Time(const std::string& prefix) const {
    for (const auto& [name, time] : times_) {
      if (name.rfind(prefix, 0) == 0) return time;
    }
    return 0;
  }

  std::map<std::string, double> times_;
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
