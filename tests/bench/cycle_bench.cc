// One whole acquisition cycle of a device against the simulated cabinet on
// loopback (session open, the bulk walk, decoding, commit and round, session
// close), next to net-snmp's own walk of the same subtree in the same shape
// through the library's synchronous call, as its bulk-walk tool does it. Both
// run in the default shape (1/100) and in the bulk shape (0/100) over one
// snmpd; the last lines give the device's cost as ratios of the library's.
// Beside them, the default-shape cycle in SNMPv3 at authPriv (SHA-256, AES),
// which adds the engine discovery and the cryptography to every cycle.
//
// Counters per cycle: requests (the agent's count of received packets),
// variables walked (the library's walk), agent_us (snmpd's CPU time).
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <json/value.h>

#include "device/feedercabinet.h"
#include "snmp/library_lock.h"
#include "host/host_call.h"
#include "sim/cabinet_profile.h"
#include "sim/snmp_get.h"
#include "sim/snmpd_agent.h"

namespace {

sim::SnmpdAgent* gAgent = nullptr;
constexpr const char* kAuth = "bench-auth-passphrase";
constexpr const char* kPriv = "bench-priv-passphrase";

constexpr oid kRoot[] = {1, 3, 6, 1, 4, 1, 2011, 6, 178, 1, 1, 9, 10};
constexpr std::size_t kRootLen = sizeof(kRoot) / sizeof(kRoot[0]);

class CommitCounter : public HostObserver {
 public:
  void OnHostCall(const HostCall& call) override {
    if (call.name == "SendSP") ++commits;
  }
  std::atomic<long> commits{0};
};

// The agent's user and system time so far, in microseconds.
double AgentMicros() {
  std::ifstream stat("/proc/" + std::to_string(gAgent->Pid()) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // Fields after the command name, which sits in parentheses.
  std::istringstream rest(text.substr(text.rfind(')') + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  return static_cast<double>(utime + stime) * 1e6 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// snmpInPkts of the agent, this get included.
long AgentPackets() {
  const fc::PduHandle response =
      sim::SnmpGet(gAgent->Address(), "Vantor57", ".1.3.6.1.2.1.11.1.0", 3000000);
  if (!response || response->variables == nullptr || response->variables->type != ASN_COUNTER) {
    return -1;
  }
  return static_cast<long>(*response->variables->val.integer);
}

// Per-cycle figures of one run, from the counts before and after it.
class CycleCounters {
 public:
  CycleCounters() : packets_(AgentPackets()), agent_(AgentMicros()) {}
  void Report(benchmark::State& state, long cycles) const {
    if (cycles == 0) return;
    state.counters["agent_us"] = (AgentMicros() - agent_) / static_cast<double>(cycles);
    // Less the later of the two gets.
    state.counters["requests"] =
        static_cast<double>(AgentPackets() - packets_ - 1) / static_cast<double>(cycles);
  }

 private:
  long packets_;
  double agent_;
};

void DeviceCycle(benchmark::State& state, long nonRepeaters, long maxRepetitions, bool v3) {
  auto counter = std::make_shared<CommitCounter>();
  feedercabinet device;
  device.SetDataId(258);
  device.SetAddress(gAgent->Address());
  device.SetBAOSettings({});
  device.SetObserver(counter);
  Json::Value setting(Json::objectValue);
  setting["appSetting"]["use_thread"] = 0;
  setting["appSetting"]["b_mode"] = 0;
  setting["appSetting"]["snmp_timeout_ms"] = 3000;
  setting["appSetting"]["snmp_non_repeaters"] = nonRepeaters;
  setting["appSetting"]["snmp_max_repetitions"] = maxRepetitions;
  if (v3) {
    setting["appSetting"]["snmp_version"] = "3";
    setting["appSetting"]["snmp_user"] = "bench";
    setting["appSetting"]["snmp_auth_passphrase"] = kAuth;
    setting["appSetting"]["snmp_priv_passphrase"] = kPriv;
  }
  if (!device.InitSetting(setting)) {
    state.SkipWithError("InitSetting failed");
    return;
  }
  const CycleCounters counters;
  long cycles = 0;
  for (auto _ : state) {
    device.RefreshStatus();
    ++cycles;
  }
  counters.Report(state, cycles);
  if (counter->commits.load() != cycles) state.SkipWithError("a cycle did not commit");
}

void BM_DeviceCycle(benchmark::State& state) {
  DeviceCycle(state, state.range(0), state.range(1), false);
}

void BM_DeviceCycleV3AuthPriv(benchmark::State& state) { DeviceCycle(state, 1, 100, true); }

// The walk of net-snmp's bulk-walk tool: from the root, each request from
// the last name, until a name leaves the subtree or an exception comes.
// The number of variables inside the subtree, or -1 on failure.
long LibraryWalk(const std::string& peer, long nonRepeaters, long maxRepetitions) {
  netsnmp_session settings;
  fc::InitSessionDefaults(&settings);
  std::string peerName = peer;
  std::string community = "Vantor57";
  settings.version = SNMP_VERSION_2c;
  settings.peername = peerName.data();
  settings.community = reinterpret_cast<u_char*>(community.data());
  settings.community_len = community.size();
  settings.timeout = 3000000;
  settings.retries = 0;
  // Alone in the process: the lock costs nothing, and the library needs it.
  const fc::LibraryLock lock;
  void* session = snmp_sess_open(&settings);
  if (session == nullptr) return -1;
  oid last[MAX_OID_LEN];
  std::copy(kRoot, kRoot + kRootLen, last);
  std::size_t lastLen = kRootLen;
  long variables = 0;
  bool more = true;
  while (more) {
    netsnmp_pdu* request = snmp_pdu_create(SNMP_MSG_GETBULK);
    request->non_repeaters = nonRepeaters;
    request->max_repetitions = maxRepetitions;
    snmp_add_null_var(request, last, lastLen);
    netsnmp_pdu* response = nullptr;
    if (snmp_sess_synch_response(session, request, &response) != STAT_SUCCESS ||
        response->errstat != SNMP_ERR_NOERROR) {
      if (response != nullptr) snmp_free_pdu(response);
      variables = -1;
      break;
    }
    for (netsnmp_variable_list* var = response->variables; var != nullptr && more;
         var = var->next_variable) {
      if (var->type == SNMP_ENDOFMIBVIEW || var->type == SNMP_NOSUCHOBJECT ||
          var->type == SNMP_NOSUCHINSTANCE || var->name_length < kRootLen ||
          snmp_oid_ncompare(kRoot, kRootLen, var->name, var->name_length, kRootLen) != 0) {
        more = false;
      } else if (snmp_oid_compare(last, lastLen, var->name, var->name_length) >= 0) {
        variables = -1;
        more = false;
      } else {
        std::copy(var->name, var->name + var->name_length, last);
        lastLen = var->name_length;
        ++variables;
      }
    }
    snmp_free_pdu(response);
  }
  snmp_sess_close(session);
  return variables;
}

void BM_LibraryWalk(benchmark::State& state) {
  const CycleCounters counters;
  long cycles = 0;
  long variables = 0;
  for (auto _ : state) {
    variables = LibraryWalk(gAgent->Address(), state.range(0), state.range(1));
    if (variables < 0) {
      state.SkipWithError("the walk failed");
      return;
    }
    ++cycles;
  }
  counters.Report(state, cycles);
  state.counters["variables"] = static_cast<double>(variables);
}

// Mostly waiting on the agent: wall time is the cycle's time.
BENCHMARK(BM_DeviceCycle)->ArgNames({"nr", "mr"})->Args({1, 100})->Args({0, 100})
    ->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LibraryWalk)->ArgNames({"nr", "mr"})->Args({1, 100})->Args({0, 100})
    ->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DeviceCycleV3AuthPriv)->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMicrosecond);

struct Cost {
  double wallUs = 0;
  double cpuUs = 0;
};

// Wall and CPU time of one run of net-snmp's bulk-walk tool over the
// cabinet's subtree at `peer`, its output thrown away; nothing when it
// cannot be run or its exit status is not the expected one.
std::optional<Cost> ToolRun(long nonRepeaters, long maxRepetitions, const std::string& peer,
                            bool succeeds) {
  std::vector<std::string> args = {"snmpbulkwalk", "-v2c", "-c", "Vantor57", "-On", "-r0", "-t3",
                                   "-Cn" + std::to_string(nonRepeaters),
                                   "-Cr" + std::to_string(maxRepetitions), peer, sim::kCabinetRoot};
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, "snmpbulkwalk", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return std::nullopt;
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) ||
      (WEXITSTATUS(status) == 0) != succeeds) {
    return std::nullopt;
  }
  Cost cost;
  cost.wallUs = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
  cost.cpuUs = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e6 +
               static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
  return cost;
}

// The tool's walk of the cabinet's subtree (session open and close
// included, as in a cycle) less its start-up, the mean of `runs` pairs. The
// start-up is a run that stops where it cannot open its session, an
// address with a port out of range.
std::optional<Cost> ToolWalk(long nonRepeaters, long maxRepetitions, int runs) {
  Cost total;
  for (int i = 0; i < runs; ++i) {
    const auto walk = ToolRun(nonRepeaters, maxRepetitions, gAgent->Address(), true);
    const auto startUp = ToolRun(nonRepeaters, maxRepetitions, "udp:127.0.0.1:99999", false);
    if (!walk || !startUp) return std::nullopt;
    total.wallUs += walk->wallUs - startUp->wallUs;
    total.cpuUs += walk->cpuUs - startUp->cpuUs;
  }
  return Cost{total.wallUs / runs, total.cpuUs / runs};
}

// Prints as the console does, and keeps wall and CPU time per run for the
// ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      // With repetitions, the medians.
      if (run.error_occurred || (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median")) {
        continue;
      }
      times_[run.run_name.str()] = {run.GetAdjustedRealTime(), run.GetAdjustedCPUTime()};
    }
  }

  // Also against the tool's walk, start-up subtracted.
  void PrintToolRatios() const {
    const long shapes[][3] = {{1, 100, 100}, {0, 100, 400}};
    for (const auto& shape : shapes) {
      const auto tool = ToolWalk(shape[0], shape[1], static_cast<int>(shape[2]));
      const auto device = times_.find("BM_DeviceCycle/nr:" + std::to_string(shape[0]) + "/mr:" +
                                      std::to_string(shape[1]) + "/process_time/real_time");
      if (!tool || device == times_.end()) {
        std::printf("snmpbulkwalk -Cn%ld -Cr%ld: not measured\n", shape[0], shape[1]);
        continue;
      }
      std::printf("snmpbulkwalk -Cn%ld -Cr%ld less start-up: wall %.0f us, cpu %.0f us; "
                  "device cycle / tool walk: wall %.2f, cpu %.2f\n",
                  shape[0], shape[1], tool->wallUs, tool->cpuUs, device->second.first / tool->wallUs,
                  device->second.second / tool->cpuUs);
    }
  }

  void PrintRatios() const {
    const char* shapes[][2] = {{"nr:1/mr:100", "default shape 1/100"},
                               {"nr:0/mr:100", "bulk shape 0/100"}};
    for (const auto& shape : shapes) {
      const std::string suffix = std::string("/") + shape[0] + "/process_time/real_time";
      const auto device = times_.find("BM_DeviceCycle" + suffix);
      const auto library = times_.find("BM_LibraryWalk" + suffix);
      if (device == times_.end() || library == times_.end()) continue;
      std::printf("%s: device cycle / library walk: wall %.2f, cpu %.2f\n", shape[1],
                  device->second.first / library->second.first,
                  device->second.second / library->second.second);
    }
    const auto bulk = times_.find("BM_DeviceCycle/nr:0/mr:100/process_time/real_time");
    const auto plain = times_.find("BM_DeviceCycle/nr:1/mr:100/process_time/real_time");
    if (bulk != times_.end() && plain != times_.end()) {
      std::printf("device cycle, bulk / default shape: wall %.2f, cpu %.2f\n",
                  bulk->second.first / plain->second.first, bulk->second.second / plain->second.second);
    }
  }

 private:
  std::map<std::string, std::pair<double, double>> times_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // Created and destroyed on this thread, as the agent requires.
  sim::SnmpdAgent agent(sim::CabinetVariables(), "Vantor57",
                        {{"bench", sim::UsmUser::Level::kPriv, "SHA-256", kAuth, "AES", kPriv}});
  gAgent = &agent;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  reporter.PrintToolRatios();
  benchmark::Shutdown();
  return 0;
}
