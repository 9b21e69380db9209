// The site question, timed: a site of simulated cabinets on loopback (some
// answering, some dead ports, some serving another community), checked by
// `fchost --targets` and, in the same run, by net-snmp's snmpbulkwalk under
// `xargs -P32` with the same timeout, retries and request shape. Prints the
// wall and CPU time of each, their ratio, and whether every one of fchost's
// verdicts was right.
//
//   build/tests/bench/site_bench [cabinets=300] [timeout_ms=1000] [retries=1] [parallel]
//
// `parallel` is fchost's --parallel (default: fchost's own).
//
// Not a Google Benchmark: one run of each is the figure.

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

#include <json/reader.h>
#include <json/value.h>

#include "sim/cabinet_profile.h"
#include "sim/loopback_udp.h"
#include "sim/snmpd_agent.h"
#include "sim/v2c_client.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kPortsPerAgent = 50;

struct Timed {
  int status = -1;
  double wall = 0;
  double cpu = 0;  // user + system of the process and what it waited for
};

Timed Spawn(const std::vector<std::string>& args, const std::string& out) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, (out + ".err").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char*> argv;
  std::vector<std::string> copy = args;
  for (std::string& arg : copy) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const auto start = Clock::now();
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
    throw std::runtime_error("cannot start " + args[0]);
  }
  posix_spawn_file_actions_destroy(&actions);
  Timed timed;
  rusage usage{};
  int status = 0;
  ::wait4(pid, &status, 0, &usage);
  timed.wall = std::chrono::duration<double>(Clock::now() - start).count();
  timed.cpu = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
              usage.ru_stime.tv_usec / 1e6;
  timed.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return timed;
}

struct PortTaken : std::runtime_error {
  PortTaken() : std::runtime_error("a port was taken") {}
};

// One snmpd serving the cabinet on many loopback ports.
class MultiPortAgent {
 public:
  MultiPortAgent(const fs::path& dir, const std::string& community, std::vector<uint16_t> ports)
      : ports_(std::move(ports)) {
    fs::create_directories(dir / "persist");
    std::string config = sim::SnmpdConfig(ports_[0], community, sim::CabinetVariables());
    std::string listen = "agentAddress ";
    for (std::size_t i = 0; i < ports_.size(); ++i) {
      listen += (i ? ",udp:127.0.0.1:" : "udp:127.0.0.1:") + std::to_string(ports_[i]);
    }
    config.replace(0, config.find('\n'), listen);
    std::ofstream(dir / "snmpd.conf") << config;
    const std::string conf = (dir / "snmpd.conf").string();
    const std::string persist = "SNMP_PERSISTENT_DIR=" + (dir / "persist").string();
    const std::string confPath = "SNMPCONFPATH=" + dir.string();
    std::vector<std::string> args = {"/usr/sbin/snmpd", "-f", "-C", "-r", "-I", "-smux", "-c",
                                     conf, "-Lf", (dir / "snmpd.log").string()};
    std::vector<std::string> env = {"MIBS=", persist, confPath, "HOME=" + dir.string()};
    std::vector<char*> argv, envp;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    for (std::string& entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) {
      throw std::runtime_error("cannot start snmpd");
    }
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
  void Stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  std::vector<uint16_t> ports_;
  pid_t pid_ = -1;
};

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

std::string Fixed(double value, int decimals = 2) {
  char text[32];
  std::snprintf(text, sizeof(text), "%.*f", decimals, value);
  return text;
}

}  // namespace

int Bench(int argc, char** argv) {
  const std::size_t cabinets = argc > 1 ? std::stoul(argv[1]) : 300;
  const long timeoutMs = argc > 2 ? std::stol(argv[2]) : 1000;
  const long retries = argc > 3 ? std::stol(argv[3]) : 1;
  const std::string parallel = argc > 4 ? argv[4] : "";
  // A commissioning site's mix: about 88 % answering, 7 % another community,
  // 5 % dead.
  const std::size_t other = cabinets * 20 / 300, dead = cabinets * 15 / 300;
  const std::size_t answering = cabinets - other - dead;

  char pattern[] = "/tmp/fc-site-bench-XXXXXX";
  const fs::path dir = ::mkdtemp(pattern);
  std::vector<uint16_t> ports;
  std::map<std::string, std::string> expected;  // address → verdict
  std::vector<std::unique_ptr<MultiPortAgent>> agents;
  for (int attempt = 1;; ++attempt) {
    try {
      agents.clear();
      expected.clear();
      ports = FreePorts(cabinets);
      for (std::size_t first = 0; first < answering; first += kPortsPerAgent) {
        std::vector<uint16_t> some(ports.begin() + first,
                                   ports.begin() + std::min(answering, first + kPortsPerAgent));
        agents.push_back(std::make_unique<MultiPortAgent>(
            dir / ("a" + std::to_string(first)), "Vantor57", some));
      }
      agents.push_back(std::make_unique<MultiPortAgent>(
          dir / "other", "not-this-site",
          std::vector<uint16_t>(ports.begin() + answering, ports.begin() + answering + other)));
      break;
    } catch (const PortTaken&) {
      if (attempt == 5) throw;
    }
  }
  for (std::size_t i = 0; i < cabinets; ++i) {
    const std::string address = "udp:127.0.0.1:" + std::to_string(ports[i]);
    expected[address] = i < answering ? "ok" : i < answering + other ? "timeout" : "refused";
  }
  // Dead ports: free now, nothing bound.
  std::vector<std::string> addresses;
  for (const auto& [address, verdict] : expected) addresses.push_back(address);
  std::shuffle(addresses.begin(), addresses.end(), std::mt19937(7));
  std::ofstream targets(dir / "site.txt");
  std::ofstream plain(dir / "addresses.txt");
  for (const std::string& address : addresses) {
    targets << address << "\n";
    plain << address << "\n";
  }
  targets.close();
  plain.close();

  const std::string fchost = (fs::path(argv[0]).parent_path() / "../../fchost").string();
  std::vector<std::string> check = {fchost, "--targets", (dir / "site.txt").string(), "--json",
                                    "--timeout-ms", std::to_string(timeoutMs), "--retries",
                                    std::to_string(retries)};
  if (!parallel.empty()) check.insert(check.end(), {"--parallel", parallel});
  const Timed site = Spawn(check, (dir / "fchost.out").string());
  // The same walks in the device's default shape (one variable a request).
  const std::string walk = "snmpbulkwalk -v2c -c Vantor57 -t " + Fixed(timeoutMs / 1000.0, 3) +
                           " -r " + std::to_string(retries) +
                           " -Cn1 -Cr100 -On {} .1.3.6.1.4.1.2011.6.178.1.1.9.10";
  const Timed xargs = Spawn({"sh", "-c", "xargs -P32 -I{} " + walk + " < " +
                                             (dir / "addresses.txt").string()},
                            (dir / "xargs.out").string());

  std::size_t right = 0, seen = 0;
  std::map<std::string, std::vector<double>> seconds;  // by verdict
  std::ifstream results(dir / "fchost.out");
  for (std::string line; std::getline(results, line);) {
    Json::Value object;
    std::istringstream in(line);
    if (!Json::parseFromStream(Json::CharReaderBuilder(), in, &object, nullptr)) continue;
    ++seen;
    seconds[object["verdict"].asString()].push_back(object["seconds"].asDouble());
    const std::string& want = expected[object["address"].asString()];
    if (want == object["verdict"].asString()) {
      ++right;
    } else {
      std::printf("wrong verdict, %s wanted: %s\n", want.c_str(), line.c_str());
    }
  }
  std::printf("site: %zu cabinets (%zu answering, %zu another community, %zu dead ports), "
              "timeout %ld ms, retries %ld\n",
              cabinets, answering, other, dead, timeoutMs, retries);
  std::printf("fchost --targets:        wall %s s, CPU %s s, exit %d, verdicts right %zu of %zu\n",
              Fixed(site.wall).c_str(), Fixed(site.cpu).c_str(), site.status, right, seen);
  for (auto& [verdict, times] : seconds) {
    std::sort(times.begin(), times.end());
    std::printf("  %-8s %3zu cabinets, each %s s median, %s s at most\n", verdict.c_str(),
                times.size(), Fixed(times[times.size() / 2], 3).c_str(),
                Fixed(times.back(), 3).c_str());
  }
  std::printf("xargs -P32 snmpbulkwalk: wall %s s, CPU %s s\n", Fixed(xargs.wall).c_str(),
              Fixed(xargs.cpu).c_str());
  std::printf("fchost / xargs:          wall %s, CPU %s (target: wall at most 0.5)\n",
              Fixed(site.wall / xargs.wall).c_str(), Fixed(site.cpu / xargs.cpu).c_str());
  agents.clear();
  std::error_code ignored;
  fs::remove_all(dir, ignored);
  return right == cabinets && seen == cabinets ? 0 : 1;
}

int main(int argc, char** argv) {
  // Caught, so that the agents' destructors stop every snmpd.
  try {
    return Bench(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "site_bench: %s\n", e.what());
    return 2;
  }
}
