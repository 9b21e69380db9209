// The site question on each tool's own defaults: a site of simulated
// cabinets on loopback (most answering, some serving another community,
// some dead ports), checked in the same iteration by `fchost --targets` on
// fchost's defaults and by net-snmp's snmpbulkwalk under `xargs -P32` on
// its defaults (1 s timeout, 5 retries) with the device's request shape
// (one variable a request). Reports each one's wall time, their ratio
// (target: at most 0.5), the lines each wrote on the standard error, and
// how many of fchost's verdicts were right.
//
//   FC_SITE_CABINETS=300 build/tests/bench/site_bench
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "sim/cabinet_profile.h"
#include "sim/loopback_udp.h"
#include "sim/snmpd_agent.h"
#include "sim/v2c_client.h"

// Times two SNMP checkers over one simulated site and compares them. The benchmark function builds
// a Site, whose constructor starts the snmpd processes, waits until their ports answer and writes
// the shuffled targets file. Each iteration then runs fchost and the xargs walk one after the
// other through Spawn, which leaves their output in the site's directory for the verdict and line
// counts. Site owns the agents, so they must outlive the loop, and its destruction stops them.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Answering cabinets are split into agents of at most this many ports: 265 of them make five
// agents of 50 and one of 15.
constexpr int kPortsPerAgent = 50;

// A status of -1 means the process did not exit by itself, for instance because a signal ended it.
struct Timed {
  int status = -1;
  double wall = 0;
  double cpu = 0;  // user + system of the process and what it waited for
};

// Runs a command to its end and blocks meanwhile. Standard output goes to `out` and standard error
// to `out` plus ".err"; both are truncated, so each iteration's files replace those of the one
// before.
Timed Spawn(const std::vector<std::string>& args, const std::string& out, const fs::path& dir) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // File actions run in the order they are added, so the child is already in `dir` when the files
  // are opened, and relative names in its arguments resolve there too.
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, (out + ".err").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char*> argv;
  // argv needs writable char pointers and `args` is const. The pointers lead into this copy, so it
  // must stay alive and unchanged until the spawn call returns.
  std::vector<std::string> copy = args;
  for (std::string& arg : copy) argv.push_back(arg.data());
  argv.push_back(nullptr);
  // Taken before the spawn, so process start-up counts in the wall time.
  const auto start = Clock::now();
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
    throw std::runtime_error("cannot start " + args[0]);
  }
  posix_spawn_file_actions_destroy(&actions);
  Timed timed;
  // wait4 fills in the child's own usage plus that of descendants that were waited for, which is
  // how the walks started by xargs reach the CPU figure.
  rusage usage{};
  int status = 0;
  ::wait4(pid, &status, 0, &usage);
  timed.wall = std::chrono::duration<double>(Clock::now() - start).count();
  timed.cpu = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
              usage.ru_stime.tv_usec / 1e6;
  timed.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return timed;
}

// A type of its own, so that Site can retry with fresh ports on this failure alone while other
// errors pass through.
struct PortTaken : std::runtime_error {
  PortTaken() : std::runtime_error("a port was taken") {}
};

// One snmpd serving the cabinet on many loopback ports.
class MultiPortAgent {
 public:
  // Returns only once each port has answered a request. `ports` must not be empty, since the first
  // one is used to generate the configuration.
  MultiPortAgent(const fs::path& dir, const std::string& community, std::vector<uint16_t> ports)
      : ports_(std::move(ports)) {
    fs::create_directories(dir / "persist");
    std::string config = sim::SnmpdConfig(ports_[0], community, sim::CabinetVariables());
    std::string listen = "agentAddress ";
    for (std::size_t i = 0; i < ports_.size(); ++i) {
      listen += (i ? ",udp:127.0.0.1:" : "udp:127.0.0.1:") + std::to_string(ports_[i]);
    }
    // Overwrites the generated text up to its first newline with the list of all ports, so the
    // generator must keep its single-port address line first.
    config.replace(0, config.find('\n'), listen);
    // The temporary stream closes at the end of this statement, so the file is complete before
    // snmpd starts.
    std::ofstream(dir / "snmpd.conf") << config;
    const std::string conf = (dir / "snmpd.conf").string();
    const std::string persist = "SNMP_PERSISTENT_DIR=" + (dir / "persist").string();
    const std::string confPath = "SNMPCONFPATH=" + dir.string();
    // -f keeps snmpd in the foreground, so pid_ is the daemon itself and Stop() can signal and
    // reap it. -C keeps it from reading the default configuration files.
    std::vector<std::string> args = {"/usr/sbin/snmpd", "-f", "-C", "-r", "-I", "-smux", "-c",
                                     conf, "-Lf", (dir / "snmpd.log").string()};
    // This is the child's whole environment; nothing is inherited from the benchmark's own.
    std::vector<std::string> env = {"MIBS=", persist, confPath, "HOME=" + dir.string()};
    std::vector<char*> argv, envp;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    for (std::string& entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) {
      throw std::runtime_error("cannot start snmpd");
    }
    // One deadline shared by all the ports, not 20 seconds for each.
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    for (uint16_t port : ports_) {
      while (!sim::V2cExchange(port, community, ".1.3.6.1.2.1.1.3.0", std::nullopt, 100000)) {
        // Another process took one of the ports before snmpd bound it.
        if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
          pid_ = -1;
          throw PortTaken();
        }
        if (Clock::now() > deadline) {
          Stop();  // no destructor runs for a constructor that throws
          throw std::runtime_error("snmpd does not answer");
        }
      }
    }
  }
  ~MultiPortAgent() { Stop(); }
  MultiPortAgent(const MultiPortAgent&) = delete;
  MultiPortAgent& operator=(const MultiPortAgent&) = delete;

 private:
  // Waits for the process to end, so its ports and files are released on return. A second call
  // does nothing.
  void Stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  std::vector<uint16_t> ports_;
  // Positive only while there is a child that has not been reaped.
  pid_t pid_ = -1;
};

// The sockets close on return, so the ports are free but not reserved; another process can still
// take one before snmpd binds it, which ends in PortTaken.
std::vector<uint16_t> FreePorts(std::size_t count) {
  // Held while the others are drawn, so that none comes twice.
  std::vector<std::unique_ptr<sim::LoopbackUdpSocket>> held;
  std::vector<uint16_t> ports;
  for (std::size_t i = 0; i < count; ++i) {
    held.push_back(std::make_unique<sim::LoopbackUdpSocket>());
    ports.push_back(held.back()->port());
  }
  return ports;
}

// A file that cannot be opened counts as 0 lines; a last line without a newline still counts.
std::size_t LineCount(const fs::path& path) {
  std::ifstream in(path);
  std::size_t lines = 0;
  for (std::string line; std::getline(in, line);) ++lines;
  return lines;
}

// The site: its agents, its targets file and the verdict each cabinet
// should get. Made once, for every iteration.
class Site {
 public:
  explicit Site(std::size_t cabinets) {
    // A commissioning site's mix: about 88 % answering, 7 % another
    // community, 5 % dead.
    other_ = cabinets * 20 / 300;
    // Integer division rounds down and the rest goes to the answering group: 300 cabinets give 20,
    // 15 and 265, while 10 give 0, 0 and 10.
    dead_ = cabinets * 15 / 300;
    answering_ = cabinets - other_ - dead_;
    char pattern[] = "/tmp/fc-site-bench-XXXXXX";
    dir_ = ::mkdtemp(pattern);
    std::vector<uint16_t> ports;
    for (int attempt = 1;; ++attempt) {
      try {
        // Stops the agents of a failed attempt before new ones reuse their directories.
        agents_.clear();
        ports = FreePorts(cabinets);
        for (std::size_t first = 0; first < answering_; first += kPortsPerAgent) {
          std::vector<uint16_t> some(ports.begin() + static_cast<std::ptrdiff_t>(first),
                                     ports.begin() + static_cast<std::ptrdiff_t>(
                                                         std::min(answering_, first + kPortsPerAgent)));
          agents_.push_back(std::make_unique<MultiPortAgent>(
              dir_ / ("a" + std::to_string(first)), "Vantor57", some));
        }
        // An agent cannot be made from an empty port list, so a small site skips it.
        if (other_ > 0) {
          agents_.push_back(std::make_unique<MultiPortAgent>(
              dir_ / "other", "not-this-site",
              std::vector<uint16_t>(ports.begin() + static_cast<std::ptrdiff_t>(answering_),
                                    ports.begin() + static_cast<std::ptrdiff_t>(answering_ + other_))));
        }
        break;
      } catch (const PortTaken&) {
        // The fifth failure in a row is passed on to the caller.
        if (attempt == 5) throw;
      }
    }
    // Dead ports: free now, nothing bound.
    for (std::size_t i = 0; i < cabinets; ++i) {
      const std::string address = "udp:127.0.0.1:" + std::to_string(ports[i]);
      // Ports are dealt out by index: with 300 cabinets, 0 to 264 answer, 265 to 284 have a
      // listener that ignores the wrong community and so time out, and 285 to 299 have no listener
      // and are refused.
      expected_[address] = i < answering_ ? "ok" : i < answering_ + other_ ? "timeout" : "refused";
    }
    std::vector<std::string> addresses;
    for (const auto& [address, verdict] : expected_) addresses.push_back(address);
    // The map yields addresses in text order; shuffling mixes the three kinds, and the fixed seed
    // gives the same permutation for the same number of cabinets.
    std::shuffle(addresses.begin(), addresses.end(), std::mt19937(7));
    std::ofstream targets(dir_ / "site.txt");
    for (const std::string& address : addresses) targets << address << "\n";
  }
  ~Site() {
    // The agents go first because they keep their log and persistent files in the directory
    // removed below.
    agents_.clear();
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  Site(const Site&) = delete;
  Site& operator=(const Site&) = delete;

  const fs::path& Dir() const { return dir_; }
  std::size_t Cabinets() const { return expected_.size(); }
  std::string Mix() const {
    return std::to_string(answering_) + " answering, " + std::to_string(other_) +
           " another community, " + std::to_string(dead_) + " dead";
  }
  // fchost's table lines whose verdict is the one its cabinet should get.
  std::size_t RightVerdicts(const fs::path& table) const {
    // Reading stops at the first empty line, so what follows the table is ignored. A line whose
    // first word is not a known address, such as a heading, adds nothing.
    std::ifstream in(table);
    std::size_t right = 0;
    for (std::string line; std::getline(in, line) && !line.empty();) {
      std::istringstream words(line);
      std::string address, verdict;
      words >> address >> verdict;
      const auto it = expected_.find(address);
      if (it != expected_.end() && it->second == verdict) ++right;
    }
    return right;
  }

 private:
  std::size_t answering_ = 0, other_ = 0, dead_ = 0;
  fs::path dir_;
  std::map<std::string, std::string> expected_;  // address → verdict
  std::vector<std::unique_ptr<MultiPortAgent>> agents_;
};

std::string g_fchost;  // beside the build's tests/bench

void BM_SiteCheckOnEachToolsDefaults(benchmark::State& state) {
  const char* cabinets = std::getenv("FC_SITE_CABINETS");
  const Site site(cabinets != nullptr ? std::stoul(cabinets) : 300);
  const fs::path dir = site.Dir();
  // The device's request shape; net-snmp's own timeout and retries.
  const std::string walk = "snmpbulkwalk -v2c -c Vantor57 -Cn1 -Cr100 -On {} "
                           ".1.3.6.1.4.1.2011.6.178.1.1.9.10";
  // Times are summed over the iterations; the three counts below keep the last iteration's value.
  double fchostWall = 0, xargsWall = 0, fchostCpu = 0, xargsCpu = 0;
  std::size_t right = 0, errLines = 0, xargsErrLines = 0;
  for (auto _ : state) {
    const Timed site_check =
        Spawn({g_fchost, "--targets", (dir / "site.txt").string()}, (dir / "fchost.out").string(),
              dir);
    // The shell is there for the input redirection, and site.txt is found because Spawn starts it
    // in the site's directory. With -I, xargs runs one walk per line.
    const Timed xargs = Spawn({"sh", "-c", "xargs -P32 -I{} " + walk + " < site.txt"},
                              (dir / "xargs.out").string(), dir);
    // Only fchost's wall time becomes the benchmark's reported time; the xargs run shows up in the
    // counters alone.
    state.SetIterationTime(site_check.wall);
    fchostWall += site_check.wall;
    xargsWall += xargs.wall;
    fchostCpu += site_check.cpu;
    xargsCpu += xargs.cpu;
    right = site.RightVerdicts(dir / "fchost.out");
    errLines = LineCount(dir / "fchost.out.err");
    xargsErrLines = LineCount(dir / "xargs.out.err");
    // Status 0 is an error here too, as is the -1 that Spawn gives for a signal.
    if (site_check.status != 1) state.SkipWithError("fchost did not end with status 1");
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["cabinets"] = static_cast<double>(site.Cabinets());
  state.counters["fchost_s"] = fchostWall / n;
  state.counters["xargs_s"] = xargsWall / n;
  // A ratio of totals, not a mean of ratios: 4 s and 6 s against 20 s and 20 s give 10 / 40 =
  // 0.25.
  state.counters["wall_ratio"] = fchostWall / xargsWall;
  state.counters["cpu_ratio"] = fchostCpu / xargsCpu;
  state.counters["right"] = static_cast<double>(right);
  state.counters["fchost_err_lines"] = static_cast<double>(errLines);
  state.counters["xargs_err_lines"] = static_cast<double>(xargsErrLines);
  // The factors count tries, not retries: 5 retries after the first try make 6. The text is fixed
  // and not read from either tool.
  state.SetLabel(site.Mix() + "; fchost 1000 ms x 2, snmpbulkwalk 1 s x 6");
}

// A fixed iteration count keeps the library from calling the function again to find one, which
// would build the whole site anew.
BENCHMARK(BM_SiteCheckOnEachToolsDefaults)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(2);

}  // namespace

int main(int argc, char** argv) {
  // build/tests/bench/site_bench leads to build/fchost. The path is made absolute because Spawn
  // changes the child's directory before starting it.
  g_fchost = fs::absolute(fs::path(argv[0]).parent_path() / "../../fchost").lexically_normal().string();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // Caught, so that the agents' destructors stop every snmpd.
  try {
    benchmark::RunSpecifiedBenchmarks();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "site_bench: %s\n", e.what());
    // Differs from the 1 returned for unrecognized arguments.
    return 2;
  }
  benchmark::Shutdown();
  return 0;
}
