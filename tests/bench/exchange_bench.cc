// Round trips through the exchange engine next to a blocking client that
// polls its own socket for each request, both against one loopback echo
// responder in a process of its own (its CPU time is not the callers'), at
// several numbers of concurrent callers. A caller runs conversations of
// ten requests, as a short walk would; the blocking client keeps one
// socket per caller for the whole run.
//
// Counters: rt_per_s (round trips per second, all callers), cpu_us_per_rt
// (the process's CPU time per round trip: callers and the engine's loop),
// csw_per_rt (context switches per round trip), failed (round trips that
// timed out). The last lines give the engine's figures as ratios of the
// blocking client's. On a shared machine, compare medians of interleaved
// runs: --benchmark_repetitions=4 --benchmark_enable_random_interleaving=true
// --benchmark_report_aggregates_only=true.
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "base/owned_fd.h"
#include "snmp/engine/exchange_engine.h"
#include "snmp/engine/snmp_message_id.h"
#include "snmp/snmp_answer_check.h"
#include "support/loopback_responder.h"
#include "support/scripted_conversation.h"

namespace {

constexpr int kRequestsPerConversation = 10;
constexpr auto kTimeout = std::chrono::seconds(5);
constexpr int kCallerCounts[] = {1, 16, 128, 512};

fc::UdpPeer gPeer;
std::atomic<long> gFailed{0};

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

// A caller's id space: a conversation's requests carry ids of their own.
long FirstId(int thread) { return 1 + static_cast<long>(thread) * 100000000L; }

// Ten requests in turn, the next when the one before is answered.
class EchoConversation : public fc::Conversation {
 public:
  explicit EchoConversation(long id) : id_(id) {}

  fc::NextRequest Begin() override { return Request(); }
  fc::AnswerStep OnAnswer(const unsigned char*, std::size_t) override {
    if (++answered_ == kRequestsPerConversation) return std::nullopt;
    ++id_;
    return Request();
  }
  fc::NextRequest OnTimeout() override {
    gFailed += kRequestsPerConversation - answered_;
    return std::nullopt;
  }

 private:
  fc::NextRequest Request() const {
    fc::ExchangeRequest request;
    request.peer = gPeer;
    const std::string bytes = fc_test::RequestMessage(id_);
    request.bytes.assign(bytes.begin(), bytes.end());
    request.id = id_;
    request.timeout = kTimeout;
    return request;
  }

  long id_;
  int answered_ = 0;
};

// The process's CPU time and context switches over a run, and the figures
// per round trip; read by the first thread, around the loop whose start and
// end all threads pass together.
class RunCounters {
 public:
  RunCounters() : cpu_(ProcessCpuMicros()), switches_(ContextSwitches()), failed_(gFailed) {}
  void Report(benchmark::State& state) const {
    if (state.thread_index() != 0) return;
    const double trips = static_cast<double>(state.iterations()) * state.threads() *
                         kRequestsPerConversation;
    if (trips == 0) return;
    state.counters["cpu_us_per_rt"] = (ProcessCpuMicros() - cpu_) / trips;
    state.counters["csw_per_rt"] = static_cast<double>(ContextSwitches() - switches_) / trips;
    state.counters["failed"] = static_cast<double>(gFailed - failed_);
  }

 private:
  double cpu_;
  long switches_;
  long failed_;
};

void RoundTripRate(benchmark::State& state) {
  state.counters["rt_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kRequestsPerConversation,
                         benchmark::Counter::kIsRate);
}

void BM_Engine(benchmark::State& state) {
  const RunCounters counters;
  long id = FirstId(state.thread_index());
  fc::ExchangeStop stop;
  for (auto _ : state) {
    EchoConversation conversation(id);
    id += kRequestsPerConversation;
    const fc::ConversationEnd end = fc::ExchangeEngine::Instance().Run(conversation, stop);
    if (end.reason != fc::ConversationEnd::Reason::kOver) {
      state.SkipWithError("the transport failed");
      break;
    }
  }
  RoundTripRate(state);
  counters.Report(state);
}

// One request: send, then poll and read until the answer from the peer
// with the request's id comes, or the timeout.
bool BlockingRoundTrip(int fd, long id, std::vector<unsigned char>& buffer) {
  const std::string bytes = fc_test::RequestMessage(id);
  if (sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&gPeer.address),
             gPeer.length) < 0) {
    return false;
  }
  const auto deadline = std::chrono::steady_clock::now() + kTimeout;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd waiter{fd, POLLIN, 0};
    if (left.count() <= 0 || poll(&waiter, 1, static_cast<int>(left.count())) <= 0) return false;
    sockaddr_storage from{};
    socklen_t fromLength = sizeof(from);
    const ssize_t got = recvfrom(fd, buffer.data(), buffer.size(), 0,
                                 reinterpret_cast<sockaddr*>(&from), &fromLength);
    if (got <= 0) continue;
    const auto answered = fc::PeekMessageId(buffer.data(), static_cast<std::size_t>(got));
    if (answered == id && fc::SameEndpoint(reinterpret_cast<const sockaddr*>(&from),
                                           reinterpret_cast<const sockaddr*>(&gPeer.address))) {
      return true;
    }
  }
}

void BM_Blocking(benchmark::State& state) {
  const fc::OwnedFd fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) {
    state.SkipWithError("no socket");
    return;
  }
  std::vector<unsigned char> buffer(65536);
  const RunCounters counters;
  long id = FirstId(state.thread_index());
  for (auto _ : state) {
    for (int i = 0; i < kRequestsPerConversation; ++i) {
      if (!BlockingRoundTrip(fd.get(), id++, buffer)) ++gFailed;
    }
  }
  RoundTripRate(state);
  counters.Report(state);
}

void CallerCounts(benchmark::internal::Benchmark* bench) {
  for (int callers : kCallerCounts) bench->Threads(callers);
  bench->UseRealTime()->Unit(benchmark::kMicrosecond)->MinTime(1.0);
}

BENCHMARK(BM_Engine)->Apply(CallerCounts);
BENCHMARK(BM_Blocking)->Apply(CallerCounts);

// Prints as the console does, and keeps each run's counters for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred ||
          (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median")) {
        continue;
      }
      auto& figures = figures_[run.run_name.function_name][run.threads];
      for (const char* name : {"rt_per_s", "cpu_us_per_rt", "csw_per_rt"}) {
        const auto counter = run.counters.find(name);
        if (counter != run.counters.end()) figures[name] = counter->second.value;
      }
    }
  }

  void PrintRatios() const {
    const auto engine = figures_.find("BM_Engine");
    const auto blocking = figures_.find("BM_Blocking");
    if (engine == figures_.end() || blocking == figures_.end()) return;
    for (const auto& run : engine->second) {
      const int callers = run.first;
      const auto& mine = run.second;
      const auto theirs = blocking->second.find(callers);
      if (theirs == blocking->second.end()) continue;
      const auto ratio = [&](const char* name) {
        const auto a = mine.find(name);
        const auto b = theirs->second.find(name);
        return a == mine.end() || b == theirs->second.end() || b->second == 0
                   ? 0.0
                   : a->second / b->second;
      };
      std::printf("%d callers: engine / blocking: round trips per second %.2f, CPU per round trip "
                  "%.2f, context switches per round trip %.2f\n",
                  callers, ratio("rt_per_s"), ratio("cpu_us_per_rt"), ratio("csw_per_rt"));
    }
  }

 private:
  std::map<std::string, std::map<int, std::map<std::string, double>>> figures_;
};

// The echo responder, in a child process made before any thread: it serves
// until the benchmark closes the pipe, or is ended by its pid.
pid_t StartResponder(fc::UdpPeer* peer) {
  int toParent[2];
  int toChild[2];
  if (pipe(toParent) != 0 || pipe(toChild) != 0) return -1;
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    close(toParent[0]);
    close(toChild[1]);
    {
      fc_test::LoopbackResponder responder;
      const fc::UdpPeer served = responder.Peer();
      if (write(toParent[1], &served, sizeof(served)) != static_cast<ssize_t>(sizeof(served))) {
        _exit(1);
      }
      char end = 0;
      while (read(toChild[0], &end, 1) < 0 && errno == EINTR) {
      }
    }
    _exit(0);
  }
  close(toParent[1]);
  close(toChild[0]);
  const bool told = read(toParent[0], peer, sizeof(*peer)) == static_cast<ssize_t>(sizeof(*peer));
  close(toParent[0]);
  if (!told) {
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    close(toChild[1]);
    return -1;
  }
  return pid;  // toChild[1] stays open for the responder's lifetime
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  const pid_t responder = StartResponder(&gPeer);
  if (responder < 0) {
    std::fprintf(stderr, "exchange_bench: the responder did not start\n");
    return 1;
  }
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  kill(responder, SIGTERM);
  waitpid(responder, nullptr, 0);
  return 0;
}
