// The walk of the cabinet's subtree against snmpd on loopback three ways:
// as a conversation of the exchange engine, through the plug-in's client of
// today (a session per walk, a blocking exchange per request), and through
// net-snmp's own synchronous call, as its bulk-walk tool does it; in the
// default shape (1/100) and the bulk shape (0/100), by one caller and by
// sixteen at once (not the library's walk, which holds the library lock).
//
// Counters per walk: cpu_us (the process's CPU time, the engine's loop
// included; snmpd's is not), csw (context switches), variables. The last
// lines give the engine's figures as ratios of the other two. On a shared
// machine, compare medians of interleaved runs: --benchmark_repetitions=6
// --benchmark_enable_random_interleaving=true --benchmark_min_time=0.5
// --benchmark_report_aggregates_only=true.
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "sim/cabinet_profile.h"
#include "sim/snmp_get.h"
#include "sim/snmpd_agent.h"
#include "snmp/exchange_engine.h"
#include "snmp/snmp_conversation.h"
#include "snmp/snmp_library.h"
#include "snmp/snmp_request.h"
#include "snmp/snmp_walk.h"
#include "snmp/udp_peer_name.h"

namespace {

sim::SnmpdAgent* gAgent = nullptr;
std::atomic<long> gFailed{0};
constexpr long kTimeoutUs = 3000000;

double ProcessCpuMicros() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
}

long ContextSwitches() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_nvcsw + usage.ru_nivcsw;
}

const std::vector<oid>& Root() {
  static const std::vector<oid> root = sim::ParseOid(sim::kCabinetRoot);
  return root;
}

long EngineWalk(const fc::RequestShape& shape) {
  const auto peer = fc::UdpPeerOf(gAgent->Address());
  if (!peer) return -1;
  long variables = 0;
  fc::SnmpWalkConversation walk({*peer, "Vantor57", std::chrono::microseconds(kTimeoutUs), 0},
                                Root(), shape, [&](const netsnmp_variable_list&) { ++variables; });
  fc::ExchangeStop stop;
  const fc::ConversationEnd end = fc::ExchangeEngine::Instance().Run(walk, stop);
  if (end.reason != fc::ConversationEnd::Reason::kOver ||
      walk.outcome().end != fc::WalkOutcome::End::kClean) {
    return -1;
  }
  return variables;
}

// As a cycle of the device does it today: a session of its own, an
// exchange per request, the walk's own checks.
long ClientWalk(const fc::RequestShape& shape) {
  netsnmp_session settings;
  fc::InitSessionDefaults(&settings);
  std::string peer = gAgent->Address();
  std::string community = "Vantor57";
  settings.version = SNMP_VERSION_2c;
  settings.peername = peer.data();
  settings.community = reinterpret_cast<u_char*>(community.data());
  settings.community_len = community.size();
  settings.timeout = kTimeoutUs;
  settings.retries = 0;
  fc::ResponseInbox inbox;  // outlives the session
  const fc::SessionHandle session = fc::OpenSession(&settings, "snmpbulkwalk", -1);
  if (!session) return -1;
  std::vector<oid> last = Root();
  long variables = 0;
  for (;;) {
    fc::PduHandle request = fc::NewPdu(SNMP_MSG_GETBULK);
    request->non_repeaters = shape.nonRepeaters;
    request->max_repetitions = shape.maxRepetitions;
    snmp_add_null_var(request.get(), last.data(), last.size());
    fc::PduHandle response;
    if (fc::Exchange(session.get(), std::move(request), inbox, -1, &response) != STAT_SUCCESS ||
        !response || response->errstat != SNMP_ERR_NOERROR || response->variables == nullptr) {
      return -1;
    }
    for (const netsnmp_variable_list* var = response->variables; var != nullptr;
         var = var->next_variable) {
      if (fc::ClassifyVariable(var->name, var->name_length, var->type, Root().data(), Root().size(),
                               last.data(), last.size()) != fc::WalkStep::kInside) {
        return variables;
      }
      last.assign(var->name, var->name + var->name_length);
      ++variables;
    }
  }
}

// net-snmp's bulk-walk tool's loop, the library lock held throughout.
long LibraryWalk(const fc::RequestShape& shape) {
  netsnmp_session settings;
  fc::InitSessionDefaults(&settings);
  std::string peer = gAgent->Address();
  std::string community = "Vantor57";
  settings.version = SNMP_VERSION_2c;
  settings.peername = peer.data();
  settings.community = reinterpret_cast<u_char*>(community.data());
  settings.community_len = community.size();
  settings.timeout = kTimeoutUs;
  settings.retries = 0;
  const fc::LibraryLock lock;
  void* session = snmp_sess_open(&settings);
  if (session == nullptr) return -1;
  std::vector<oid> last = Root();
  long variables = 0;
  for (bool more = true; more;) {
    netsnmp_pdu* request = snmp_pdu_create(SNMP_MSG_GETBULK);
    request->non_repeaters = shape.nonRepeaters;
    request->max_repetitions = shape.maxRepetitions;
    snmp_add_null_var(request, last.data(), last.size());
    netsnmp_pdu* response = nullptr;
    if (snmp_sess_synch_response(session, request, &response) != STAT_SUCCESS ||
        response->errstat != SNMP_ERR_NOERROR) {
      if (response != nullptr) snmp_free_pdu(response);
      variables = -1;
      break;
    }
    for (netsnmp_variable_list* var = response->variables; var != nullptr && more;
         var = var->next_variable) {
      if (fc::ClassifyVariable(var->name, var->name_length, var->type, Root().data(), Root().size(),
                               last.data(), last.size()) != fc::WalkStep::kInside) {
        more = false;
      } else {
        last.assign(var->name, var->name + var->name_length);
        ++variables;
      }
    }
    snmp_free_pdu(response);
  }
  snmp_sess_close(session);
  return variables;
}

using WalkCall = long (*)(const fc::RequestShape&);

void Walks(benchmark::State& state, WalkCall walk) {
  const fc::RequestShape shape{state.range(0), state.range(1)};
  const double cpu = ProcessCpuMicros();
  const long switches = ContextSwitches();
  const long failedBefore = gFailed;
  long variables = 0;
  for (auto _ : state) {
    const long walked = walk(shape);
    if (walked < 0) {
      ++gFailed;
    } else {
      variables = walked;
    }
  }
  // Read by the first thread after all have passed the loop's end.
  if (state.thread_index() != 0) return;
  const double walks = static_cast<double>(state.iterations()) * state.threads();
  state.counters["cpu_us"] = (ProcessCpuMicros() - cpu) / walks;
  state.counters["csw"] = static_cast<double>(ContextSwitches() - switches) / walks;
  state.counters["variables"] = static_cast<double>(variables);
  state.counters["failed"] = static_cast<double>(gFailed - failedBefore);
}

void BM_EngineWalk(benchmark::State& state) { Walks(state, EngineWalk); }
void BM_ClientWalk(benchmark::State& state) { Walks(state, ClientWalk); }
void BM_LibraryWalk(benchmark::State& state) { Walks(state, LibraryWalk); }

void Shapes(benchmark::internal::Benchmark* bench) {
  bench->ArgNames({"nr", "mr"})->Args({1, 100})->Args({0, 100});
  bench->UseRealTime()->Unit(benchmark::kMicrosecond);
}

BENCHMARK(BM_EngineWalk)->Apply(Shapes)->Threads(1)->Threads(16);
BENCHMARK(BM_ClientWalk)->Apply(Shapes)->Threads(1)->Threads(16);
BENCHMARK(BM_LibraryWalk)->Apply(Shapes)->Threads(1);

// Prints as the console does, and keeps each run's figures for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred ||
          (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median")) {
        continue;
      }
      const std::string key = run.run_name.function_name + "/" + run.run_name.args + "/" +
                              std::to_string(run.threads);
      Figures& figures = figures_[key];
      // With threads, walks per second over all callers.
      figures.wallUs = run.GetAdjustedRealTime() / std::max<int64_t>(run.threads, 1);
      const auto cpu = run.counters.find("cpu_us");
      if (cpu != run.counters.end()) figures.cpuUs = cpu->second.value;
    }
  }

  void PrintRatios() const {
    for (const char* shape : {"nr:1/mr:100", "nr:0/mr:100"}) {
      for (int threads : {1, 16}) {
        const std::string suffix = std::string("/") + shape + "/" + std::to_string(threads);
        const auto engine = figures_.find("BM_EngineWalk" + suffix);
        if (engine == figures_.end()) continue;
        for (const char* other : {"BM_ClientWalk", "BM_LibraryWalk"}) {
          const auto them = figures_.find(other + suffix);
          if (them == figures_.end() || them->second.cpuUs == 0 || them->second.wallUs == 0) {
            continue;
          }
          std::printf("%s, %d caller(s): engine walk / %s: wall per walk %.2f, cpu per walk %.2f\n",
                      shape, threads, other + 3, engine->second.wallUs / them->second.wallUs,
                      engine->second.cpuUs / them->second.cpuUs);
        }
      }
    }
  }

 private:
  struct Figures {
    double wallUs = 0;
    double cpuUs = 0;
  };
  std::map<std::string, Figures> figures_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // Created and destroyed on this thread, as the agent requires.
  sim::SnmpdAgent agent(sim::CabinetVariables());
  gAgent = &agent;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
