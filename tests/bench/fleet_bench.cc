// A host of many cabinets: N devices in thread mode (each cycles on its own
// thread, a cycle and a 5 s pause), each against its own loopback endpoint,
// for a given number of seconds; prints one JSON line with the figures.
//
//   fleet_bench [devices=1000] [seconds=60] [default|bulk|collectd] [spread]
//   fleet_bench recovery [devices=5000] [timeout_ms=500] [retries=1]
//   fleet_bench spread [devices=10000] [seconds=60] [agents=4]
//
// recovery: the devices (bulk shape, max-repetitions 30) all poll one
// agent, which then stalls 0.9 s of every second for 20 s; prints the
// records of the two 15 s windows after the stall against a 15 s window of
// the same fleet undisturbed before it, and the size-change lines. spread:
// the devices (bulk shape) poll `agents` agents, all started at once, first
// without appSetting.spread_start and then, after the first fleet is gone,
// with it; prints the failure lines a minute of each.
//
// FLEET_FD_LIMIT=N runs the host part under a descriptor limit of N (the
// usual 1024, say), as a host started under it would.
//
// default is the request shape 1/100, bulk is 0/100; `spread` gives the
// devices appSetting.spread_start. After the fleet's window, in the same
// run and on the same endpoints, the floor has its own window: one thread
// walking every endpoint's subtree in the same shape and pattern (each walk
// then a 5 s pause), one epoll loop with sendmmsg and recvmmsg, its
// messages made and read with small BER helpers; then, where there are at
// most 2,000 devices (FLEET_COLLECTD=1 for more, 0 for none) and collectd
// is installed, collectd's snmp plugin reading the same 110 float columns
// of each endpoint every 5 s. The figures per request are the process's
// CPU over the requests the responder answered. Run it pinned, for
// example `taskset -c 0,1 fleet_bench 1000 60`. The endpoints are served by
// a responder process of its own (many UDP sockets answering GetBulk from
// the simulated cabinet's profile, on two threads), which moves itself off
// the benchmark's cores where the machine has others, as remote agents
// would be; its CPU time is not the host's. Every figure but `threads` and
// `fds` covers the measured window, which starts once the last device has
// its settings.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <netinet/in.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <iterator>
#include <filesystem>
#include <memory>
#include <mutex>
#include <new>
#include <unordered_map>
#include <string>
#include <thread>
#include <vector>

#include <json/value.h>

#include "device/feedercabinet.h"
#include "host/host_call.h"
#include "sim/cabinet_profile.h"
#include "sim/loopback_udp.h"
#include "sim/snmp_get.h"
#include "support/hostile_ber.h"

namespace {

namespace ber = fc_test::ber;
using Clock = std::chrono::steady_clock;

// ---- The responder ----------------------------------------------------------

struct Entry {
  ber::Oid name;
  std::string binding;  // the whole encoded variable binding
};

std::string EncodeValue(const sim::AgentVariable& variable) {
  switch (variable.type) {
    case sim::VarType::kInteger:
      return ber::Integer(std::stol(variable.value));
    case sim::VarType::kGauge:
      return ber::Unsigned(std::stoul(variable.value), 0x42);
    case sim::VarType::kCounter:
      return ber::Unsigned(std::stoul(variable.value), 0x41);
    case sim::VarType::kTimeTicks:
      return ber::Unsigned(std::stoul(variable.value), 0x43);
    case sim::VarType::kOctetString:
      return ber::Tlv(0x04, variable.value);
  }
  return ber::Tlv(0x05, "");
}

std::vector<Entry> CabinetTable() {
  std::vector<Entry> table;
  for (const sim::AgentVariable& variable : sim::CabinetVariables()) {
    ber::Oid name;
    for (oid part : sim::ParseOid(variable.oid)) name.push_back(part);
    table.push_back({name, ber::Tlv(0x30, ber::ObjectId(name) + EncodeValue(variable))});
  }
  std::sort(table.begin(), table.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
  return table;
}

// The answer an agent gives to `request` from `table` (RFC 3416 GetBulk and
// GetNext): each non-repeater once, then the repeaters up to max-repetitions
// times, endOfMibView past the end.
std::string Answer(const std::vector<Entry>& table, const ber::Request& request) {
  const auto after = [&](const ber::Oid& name) {
    return std::upper_bound(table.begin(), table.end(), name,
                            [](const ber::Oid& n, const Entry& e) { return n < e.name; });
  };
  std::string list;
  const auto add = [&](const ber::Oid& asked, std::vector<Entry>::const_iterator at) {
    if (at == table.end()) {
      list += ber::Tlv(0x30, ber::ObjectId(asked) + ber::Tlv(0x82, ""));
      return false;
    }
    list += at->binding;
    return true;
  };
  const bool bulk = request.pduType == 0xA5;
  const std::size_t nonRepeaters =
      bulk ? std::min<std::size_t>(std::max(request.nonRepeaters, 0L), request.names.size())
           : request.names.size();
  for (std::size_t i = 0; i < nonRepeaters; ++i) add(request.names[i], after(request.names[i]));
  if (bulk) {
    for (std::size_t i = nonRepeaters; i < request.names.size(); ++i) {
      ber::Oid name = request.names[i];
      for (long r = 0; r < request.maxRepetitions; ++r) {
        const auto at = after(name);
        if (!add(name, at)) break;
        name = at->name;
      }
    }
  }
  const std::string pdu = ber::Integer(request.requestId) + ber::Integer(0) + ber::Integer(0) +
                          ber::Tlv(0x30, list);
  return ber::Tlv(0x30, ber::Integer(request.version) + ber::Tlv(0x04, request.community) +
                            ber::Tlv(0xA2, pdu));
}

// Asked for by SIGUSR1: from then on for kStallFor the responder reads
// nothing for the first kStalled of every kStallPeriod, and answers what
// waits in its sockets in the rest, as an agent that stalls.
constexpr auto kStallFor = std::chrono::seconds(20);
constexpr auto kStallPeriod = std::chrono::milliseconds(1000);
constexpr auto kStalled = std::chrono::milliseconds(900);
volatile sig_atomic_t stallAsked = 0;
std::atomic<long long> stallStart{0};  // steady nanoseconds, 0 before

void AskStall(int) { stallAsked = 1; }

// How long to hold off reading now, zero outside a stall's stalled part.
std::chrono::nanoseconds Stalled() {
  if (!stallAsked) return std::chrono::nanoseconds(0);
  const long long now = Clock::now().time_since_epoch().count();
  long long expected = 0;
  stallStart.compare_exchange_strong(expected, now);
  const auto into = std::chrono::nanoseconds(now - stallStart.load());
  if (into >= kStallFor) return std::chrono::nanoseconds(0);
  const auto phase = into % kStallPeriod;
  return phase < kStalled ? kStalled - phase : std::chrono::nanoseconds(0);
}

// FLEET_AGENT_US="R,V": each answer costs the responder R microseconds
// and V more for each variable in it, as a real agent's would.
struct AnswerCost {
  long request = 0;
  long variable = 0;
};
AnswerCost ReadAnswerCost() {
  AnswerCost cost;
  if (const char* text = std::getenv("FLEET_AGENT_US")) {
    char* end = nullptr;
    cost.request = std::strtol(text, &end, 10);
    if (*end == ',') cost.variable = std::strtol(end + 1, nullptr, 10);
  }
  return cost;
}

void Spend(const AnswerCost& cost, long variables) {
  const auto until =
      Clock::now() + std::chrono::microseconds(cost.request + cost.variable * variables);
  while (Clock::now() < until) {
  }
}

// Requests the responder has answered, in memory it shares with the host.
std::atomic<unsigned long long>* answered = nullptr;

void Serve(const std::vector<Entry>& table, const std::vector<int>& sockets) {
  const AnswerCost cost = ReadAnswerCost();
  const int poller = epoll_create1(EPOLL_CLOEXEC);
  for (int fd : sockets) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = fd;
    epoll_ctl(poller, EPOLL_CTL_ADD, fd, &event);
  }
  std::vector<epoll_event> events(256);
  std::string datagram(65536, '\0');
  for (;;) {
    if (const auto hold = Stalled(); hold.count() > 0) {
      std::this_thread::sleep_for(hold);
      continue;
    }
    const int ready = epoll_wait(poller, events.data(), static_cast<int>(events.size()), 20);
    for (int i = 0; i < ready; ++i) {
      const int fd = events[i].data.fd;
      for (;;) {
        sockaddr_in peer{};
        socklen_t peerLength = sizeof(peer);
        const ssize_t got = recvfrom(fd, datagram.data(), datagram.size(), 0,
                                     reinterpret_cast<sockaddr*>(&peer), &peerLength);
        if (got <= 0 || Stalled().count() > 0) break;
        const auto request = ber::ParseRequest(datagram.substr(0, static_cast<std::size_t>(got)));
        if (!request) continue;
        const std::string answer = Answer(table, *request);
        if (cost.request > 0 || cost.variable > 0) {
          Spend(cost, request->pduType == 0xA5 ? request->maxRepetitions : 1);
        }
        sendto(fd, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&peer), peerLength);
        answered->fetch_add(1, std::memory_order_relaxed);
      }
    }
  }
}

// Moves the calling process to the CPUs it was not pinned to, if any.
void LeaveTheBenchmarksCores() {
  cpu_set_t pinned;
  if (sched_getaffinity(0, sizeof(pinned), &pinned) != 0) return;
  cpu_set_t others;
  CPU_ZERO(&others);
  const long cpus = sysconf(_SC_NPROCESSORS_ONLN);
  for (long cpu = 0; cpu < cpus && cpu < CPU_SETSIZE; ++cpu) {
    if (!CPU_ISSET(cpu, &pinned)) CPU_SET(cpu, &others);
  }
  if (CPU_COUNT(&others) > 0) sched_setaffinity(0, sizeof(others), &others);
}

// Forks the responder with `count` endpoints; their ports land in `ports`.
pid_t StartResponder(std::size_t count, std::vector<uint16_t>& ports) {
  if (answered == nullptr) {
    void* shared = mmap(nullptr, sizeof(*answered), PROT_READ | PROT_WRITE,
                        MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED) return -1;
    answered = new (shared) std::atomic<unsigned long long>(0);
  }
  int channel[2];
  if (pipe(channel) != 0) return -1;
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    close(channel[0]);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    signal(SIGUSR1, AskStall);
    LeaveTheBenchmarksCores();
    const std::vector<Entry> table = CabinetTable();
    std::vector<std::unique_ptr<sim::LoopbackUdpSocket>> sockets;
    for (std::size_t i = 0; i < count; ++i) {
      sockets.push_back(std::make_unique<sim::LoopbackUdpSocket>());
      const uint16_t port = sockets.back()->port();
      if (write(channel[1], &port, sizeof(port)) != sizeof(port)) _exit(1);
    }
    close(channel[1]);
    // A thread for each of a few agents, as separate agents would have;
    // two for many endpoints.
    const std::size_t threads = count <= 8 ? count : 2;
    std::vector<std::vector<int>> parts(threads);
    for (std::size_t i = 0; i < count; ++i) parts[i % threads].push_back(sockets[i]->fd());
    std::vector<std::thread> others;
    for (std::size_t t = 1; t < threads; ++t) {
      others.emplace_back(Serve, std::cref(table), std::cref(parts[t]));
    }
    Serve(table, parts[0]);
    _exit(0);
  }
  close(channel[1]);
  ports.resize(count);
  std::size_t got = 0;
  while (got < count) {
    const ssize_t n = read(channel[0], &ports[got], sizeof(uint16_t));
    if (n != sizeof(uint16_t)) break;
    ++got;
  }
  close(channel[0]);
  if (got != count) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
  }
  return pid;
}

// ---- The host ---------------------------------------------------------------

class CommitTimes : public HostObserver {
 public:
  void OnHostCall(const HostCall& call) override {
    if (call.name != "SendSP") return;
    std::lock_guard<std::mutex> lock(mutex_);
    times_.push_back(Clock::now());
  }
  std::vector<Clock::time_point> Times() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return times_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Clock::time_point> times_;
};

long StatusField(const char* key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(key) + ":";
  while (std::getline(status, line)) {
    if (line.rfind(prefix, 0) == 0) return std::strtol(line.c_str() + prefix.size(), nullptr, 10);
  }
  return -1;
}

long OpenDescriptors() {
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  long count = 0;
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(dir);
  return count - 1;  // the directory's own
}

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double Quantile(std::vector<double> values, double q) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t at = static_cast<std::size_t>(q * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(at, values.size() - 1)];
}

// Lines that the plug-in reports a failed cycle with: all of its own but
// those of a changed bulk size (a time-out's follows its failure line).
long FailureLines(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  long count = 0;
  while (std::getline(in, line)) {
    if (line.find(", max-repetitions ") != std::string::npos) continue;
    if (line.rfind("feedercabinet: ", 0) == 0 || line.rfind("snmpbulkwalk", 0) == 0) ++count;
  }
  return count;
}

// collectd polling the same endpoints, as a peer in the same run: its snmp
// plugin reads the cabinet's 110 float columns (each a table of one column)
// from each host every 5 s, with no write plugin. Its CPU over the window,
// in percent of one core; negative when it cannot run.
double CollectdCpuPercent(long devices, long seconds, const std::vector<uint16_t>& ports) {
  const char* binary = "/usr/sbin/collectd";
  if (access(binary, X_OK) != 0) {
    std::fprintf(stderr, "fleet_bench: %s is missing (apt-get install collectd-core)\n", binary);
    return -1;
  }
  char dir[] = "/tmp/fleet_collectd_XXXXXX";
  if (mkdtemp(dir) == nullptr) return -1;
  const std::string config = std::string(dir) + "/collectd.conf";
  {
    std::ofstream out(config);
    out << "Interval 5\nBaseDir \"" << dir << "\"\nPIDFile \"" << dir << "/pid\"\n"
        << "TypesDB \"/usr/share/collectd/types.db\"\nAutoLoadPlugin false\nLoadPlugin snmp\n"
        << "<Plugin snmp>\n";
    std::string collect;
    for (const sim::MappedValue& mapped : sim::CabinetMappedValues()) {
      if (mapped.field->kind != fc::FieldKind::kFloat) continue;
      const std::string name =
          "t" + std::to_string(mapped.field->table) + "c" + std::to_string(mapped.field->column);
      out << "  <Data \"" << name << "\">\n    Type \"gauge\"\n    Table true\n"
          << "    Values \"" << sim::kCabinetRoot << "." << unsigned(mapped.field->table) << ".1."
          << unsigned(mapped.field->column) << "\"\n  </Data>\n";
      collect += " \"" + name + "\"";
    }
    for (long i = 0; i < devices; ++i) {
      out << "  <Host \"c" << i << "\">\n    Address \"127.0.0.1:" << ports[static_cast<std::size_t>(i)]
          << "\"\n    Version 2\n    Community \"Vantor57\"\n    Collect" << collect
          << "\n    Interval 5\n  </Host>\n";
    }
    out << "</Plugin>\n";
  }
  const pid_t collectd = fork();
  if (collectd == 0) {
    const int quiet = open((std::string(dir) + "/collectd.log").c_str(), O_WRONLY | O_CREAT, 0600);
    dup2(quiet, 1);
    dup2(quiet, 2);
    execl(binary, binary, "-f", "-C", config.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  const auto cpuOf = [collectd] {
    std::ifstream stat("/proc/" + std::to_string(collectd) + "/stat");
    const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    double ticks = 0;
    // After the name: state is field 3; utime and stime are 14 and 15.
    for (int i = 3; i <= 15 && fields >> field; ++i) {
      if (i >= 14) ticks += std::strtod(field.c_str(), nullptr);
    }
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
  };
  // Its start-up and its hosts' first reads fall outside the window.
  std::this_thread::sleep_for(std::chrono::seconds(10));
  const double cpuStart = cpuOf();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const double cpuEnd = cpuOf();
  kill(collectd, SIGTERM);
  waitpid(collectd, nullptr, 0);
  if (std::getenv("FLEET_KEEP") == nullptr) std::filesystem::remove_all(dir);
  return 100.0 * (cpuEnd - cpuStart) / static_cast<double>(seconds);
}

// ---- The floor ----------------------------------------------------------------

// What a batched event loop spends on the same walks: one thread, one
// socket, one epoll descriptor; each endpoint walked in `shape` (each
// request asks for the last name answered), then paused 5 s, the first
// walks all at once or spread over the pause. CPU seconds of the thread and
// the requests it sent, over `seconds`.
struct FloorFigures {
  double cpuSeconds = 0;
  unsigned long long requests = 0;
  unsigned long long walks = 0;
};

FloorFigures RunFloor(const std::vector<uint16_t>& ports, long seconds, long nonRepeaters,
                      bool spread) {
  constexpr std::size_t kBatch = 64;
  constexpr auto kPause = std::chrono::seconds(5);
  const ber::Oid root = [] {
    ber::Oid name;
    for (oid part : sim::ParseOid(sim::kCabinetRoot)) name.push_back(part);
    return name;
  }();
  struct Walk {
    ber::Oid last;
    long id = 0;
    bool waiting = false;
    Clock::time_point due;
    Clock::time_point sent;
  };
  FloorFigures figures;
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  const int poller = epoll_create1(EPOLL_CLOEXEC);
  const int buffer = 4 << 20;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof(buffer));
  epoll_event event{};
  event.events = EPOLLIN;
  epoll_ctl(poller, EPOLL_CTL_ADD, fd, &event);
  std::vector<Walk> walks(ports.size());
  std::vector<sockaddr_in> peers(ports.size());
  std::unordered_map<uint16_t, std::size_t> byPort;
  const Clock::time_point start = Clock::now();
  for (std::size_t i = 0; i < ports.size(); ++i) {
    peers[i].sin_family = AF_INET;
    peers[i].sin_port = htons(ports[i]);
    peers[i].sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    byPort[ports[i]] = i;
    walks[i].last = root;
    walks[i].due = spread ? start + kPause * static_cast<long>(i) / static_cast<long>(ports.size())
                          : start;
  }
  std::vector<std::size_t> ready;
  std::vector<std::string> out(kBatch);
  std::vector<std::string> in(kBatch, std::string(65536, '\0'));
  mmsghdr messages[kBatch];
  iovec parts[kBatch];
  sockaddr_in sources[kBatch];
  long nextId = 1;
  timespec cpu0{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu0);
  const Clock::time_point end = start + std::chrono::seconds(seconds);
  Clock::time_point now = start;
  while (now < end) {
    Clock::time_point earliest = end;
    for (std::size_t i = 0; i < walks.size(); ++i) {
      // An answer lost in a burst: asked again after a second.
      if (walks[i].waiting && now - walks[i].sent < std::chrono::seconds(1)) continue;
      walks[i].waiting = false;
      if (walks[i].due <= now) {
        ready.push_back(i);
      } else {
        earliest = std::min(earliest, walks[i].due);
      }
    }
    for (std::size_t at = 0; at < ready.size(); at += kBatch) {
      const std::size_t count = std::min(kBatch, ready.size() - at);
      for (std::size_t k = 0; k < count; ++k) {
        Walk& walk = walks[ready[at + k]];
        walk.id = nextId++ & 0x7fffffff;
        walk.waiting = true;
        walk.sent = now;
        out[k] = ber::Tlv(0x30, ber::Integer(1) + ber::Tlv(0x04, "Vantor57") +
                                    ber::Tlv(0xA5, ber::Integer(walk.id) + ber::Integer(nonRepeaters) +
                                                       ber::Integer(100) +
                                                       ber::Tlv(0x30, ber::Tlv(0x30, ber::ObjectId(walk.last) +
                                                                                         ber::Tlv(0x05, "")))));
        parts[k] = {out[k].data(), out[k].size()};
        messages[k] = {};
        messages[k].msg_hdr.msg_name = &peers[ready[at + k]];
        messages[k].msg_hdr.msg_namelen = sizeof(sockaddr_in);
        messages[k].msg_hdr.msg_iov = &parts[k];
        messages[k].msg_hdr.msg_iovlen = 1;
      }
      const int sent = sendmmsg(fd, messages, static_cast<unsigned>(count), 0);
      if (sent > 0) figures.requests += static_cast<unsigned long long>(sent);
      for (std::size_t k = sent > 0 ? static_cast<std::size_t>(sent) : 0; k < count; ++k) {
        walks[ready[at + k]].waiting = false;  // again next turn
      }
    }
    ready.clear();
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(earliest - now).count();
    epoll_event events[1];
    epoll_wait(poller, events, 1, static_cast<int>(std::max<long long>(0, std::min<long long>(wait, 50))));
    for (;;) {
      for (std::size_t k = 0; k < kBatch; ++k) {
        parts[k] = {in[k].data(), in[k].size()};
        messages[k] = {};
        messages[k].msg_hdr.msg_name = &sources[k];
        messages[k].msg_hdr.msg_namelen = sizeof(sources[k]);
        messages[k].msg_hdr.msg_iov = &parts[k];
        messages[k].msg_hdr.msg_iovlen = 1;
      }
      const int got = recvmmsg(fd, messages, kBatch, MSG_DONTWAIT, nullptr);
      if (got <= 0) break;
      now = Clock::now();
      for (int k = 0; k < got; ++k) {
        const auto found = byPort.find(ntohs(sources[k].sin_port));
        if (found == byPort.end()) continue;
        Walk& walk = walks[found->second];
        const auto answer = ber::ParseRequest(in[static_cast<std::size_t>(k)].substr(0, messages[k].msg_len));
        if (!answer || answer->requestId != walk.id || !walk.waiting) continue;
        walk.waiting = false;
        // Each name inside the subtree moves the walk on; the first outside
        // it, or an exception, ends it.
        bool over = answer->names.empty();
        for (std::size_t v = 0; v < answer->names.size() && !over; ++v) {
          const ber::Oid& name = answer->names[v];
          if (answer->valueTags[v] >= 0x80 || name.size() < root.size() ||
              !std::equal(root.begin(), root.end(), name.begin())) {
            over = true;
          } else {
            walk.last = name;
          }
        }
        if (over) {
          ++figures.walks;
          walk.last = root;
          walk.due = now + kPause;
        } else {
          walk.due = now;
        }
      }
      if (got < static_cast<int>(kBatch)) break;
    }
    now = Clock::now();
  }
  timespec cpu1{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu1);
  figures.cpuSeconds = static_cast<double>(cpu1.tv_sec - cpu0.tv_sec) +
                       static_cast<double>(cpu1.tv_nsec - cpu0.tv_nsec) / 1e9;
  close(poller);
  close(fd);
  return figures;
}

// ---- Fleets of one or a few agents -------------------------------------------

struct Fleet {
  std::vector<std::shared_ptr<CommitTimes>> observers;
  std::vector<std::unique_ptr<feedercabinet>> devices;

  // Commits of the whole fleet within [from, to).
  long Commits(Clock::time_point from, Clock::time_point to) const {
    long count = 0;
    for (const auto& observer : observers) {
      for (const Clock::time_point at : observer->Times()) count += at >= from && at < to;
    }
    return count;
  }
};

// The appSetting keys of the bulk shape.
Json::Value BulkShape() {
  Json::Value app(Json::objectValue);
  app["snmp_non_repeaters"] = 0;
  app["snmp_max_repetitions"] = 100;
  return app;
}

// `devices` thread-mode devices, device i polling ports[i % ports.size()],
// with `extra` laid over their appSetting.
Fleet MakeFleet(long devices, const std::vector<uint16_t>& ports, const Json::Value& extra) {
  Fleet fleet;
  for (long i = 0; i < devices; ++i) {
    auto observer = std::make_shared<CommitTimes>();
    auto device = std::make_unique<feedercabinet>();
    device->SetDataId(static_cast<uint32_t>(1000 + i));
    device->SetAddress(sim::LoopbackAddress(ports[static_cast<std::size_t>(i) % ports.size()]));
    device->SetBAOSettings({});
    device->SetObserver(observer);
    Json::Value setting(Json::objectValue);
    Json::Value& app = setting["appSetting"];
    app["use_thread"] = 1;
    app["b_mode"] = 0;
    for (const std::string& key : extra.getMemberNames()) app[key] = extra[key];
    device->InitSetting(setting);
    fleet.observers.push_back(observer);
    fleet.devices.push_back(std::move(device));
  }
  return fleet;
}

// Standard error into a file, standard output dropped, for a scope.
class Captured {
 public:
  Captured() {
    char path[] = "/tmp/fleet_bench_stderr_XXXXXX";
    file_ = mkstemp(path);
    path_ = path;
    out_ = dup(1);
    err_ = dup(2);
    const int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    dup2(devNull, 1);
    close(devNull);
    dup2(file_, 2);
  }
  ~Captured() {
    std::fflush(stdout);
    dup2(out_, 1);
    dup2(err_, 2);
    close(out_);
    close(err_);
    close(file_);
    unlink(path_.c_str());
  }
  // The lines written so far that contain `text` (that end with it).
  long Lines(const std::string& text, bool ending = false) const {
    std::fflush(stderr);
    std::ifstream in(path_);
    std::string line;
    long count = 0;
    while (std::getline(in, line)) {
      const std::size_t at = line.rfind(text);
      count += at != std::string::npos && (!ending || at + text.size() == line.size());
    }
    return count;
  }
  long Failures() const { return FailureLines(path_); }

 private:
  int file_ = -1;
  int out_ = -1;
  int err_ = -1;
  std::string path_;
};

int RunRecovery(long devices, long timeoutMs, long retries) {
  std::vector<uint16_t> ports;
  const pid_t responder = StartResponder(1, ports);
  if (responder < 0) return 1;
  constexpr auto kWindow = std::chrono::seconds(15);
  long before = 0, first = 0, second = 0, lowered = 0, toOne = 0, raised = 0, failed = 0;
  {
    const Captured captured;
    Json::Value extra = BulkShape();
    extra["snmp_max_repetitions"] = 30;
    extra["snmp_timeout_ms"] = static_cast<Json::Int>(timeoutMs);
    extra["snmp_retries"] = static_cast<Json::Int>(retries);
    Fleet fleet = MakeFleet(devices, ports, extra);
    // Their first cycles, all at once, fall outside the windows.
    std::this_thread::sleep_for(std::chrono::seconds(30));
    const Clock::time_point undisturbed = Clock::now();
    std::this_thread::sleep_for(kWindow);
    const Clock::time_point stall = Clock::now();
    kill(responder, SIGUSR1);
    std::this_thread::sleep_for(kStallFor);
    const Clock::time_point after = Clock::now();
    std::this_thread::sleep_for(2 * kWindow);
    before = fleet.Commits(undisturbed, stall);
    first = fleet.Commits(after, after + kWindow);
    second = fleet.Commits(after + kWindow, after + 2 * kWindow);
    fleet.devices.clear();
    lowered = captured.Lines("max-repetitions lowered to ");
    toOne = captured.Lines("max-repetitions lowered to 1", true);
    raised = captured.Lines("max-repetitions raised to ");
    failed = captured.Failures();
  }
  kill(responder, SIGKILL);
  waitpid(responder, nullptr, 0);
  const double base = before > 0 ? static_cast<double>(before) : 1.0;
  std::printf(
      "{\"devices\": %ld, \"shape\": \"recovery\", \"timeout_ms\": %ld, \"retries\": %ld, "
      "\"records_undisturbed_15s\": %ld, \"records_first_15s\": %ld, "
      "\"records_second_15s\": %ld, \"first_share\": %.2f, \"second_share\": %.2f, "
      "\"lowered_lines\": %ld, \"lowered_to_1_lines\": %ld, \"raised_lines\": %ld, "
      "\"walk_failures\": %ld}\n",
      devices, timeoutMs, retries, before, first, second, first / base, second / base, lowered,
      toOne, raised, failed);
  return 0;
}

int RunSpread(long devices, long seconds, long agents) {
  std::vector<uint16_t> ports;
  const pid_t responder = StartResponder(static_cast<std::size_t>(agents), ports);
  if (responder < 0) return 1;
  long failures[2] = {0, 0};
  long commits[2] = {0, 0};
  double making[2] = {0, 0};
  for (int spread = 0; spread < 2; ++spread) {
    const Captured captured;
    Json::Value extra = BulkShape();
    if (spread) extra["spread_start"] = 1;
    const Clock::time_point made = Clock::now();
    Fleet fleet = MakeFleet(devices, ports, extra);
    const Clock::time_point start = Clock::now();
    making[spread] = std::chrono::duration<double>(start - made).count();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    commits[spread] = fleet.Commits(start, Clock::now());
    fleet.devices.clear();
    failures[spread] = captured.Failures();
  }
  kill(responder, SIGKILL);
  waitpid(responder, nullptr, 0);
  const double minutes = static_cast<double>(seconds) / 60.0;
  std::printf(
      "{\"devices\": %ld, \"seconds\": %ld, \"shape\": \"spread\", \"agents\": %ld, "
      "\"failures_per_min_at_once\": %.1f, \"failures_per_min_spread\": %.1f, "
      "\"commits_at_once\": %ld, \"commits_spread\": %ld, \"making_s\": %.1f}\n",
      devices, seconds, agents, failures[0] / minutes, failures[1] / minutes, commits[0],
      commits[1], making[0]);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // The responder holds a socket per device.
  {
    rlimit raised{};
    getrlimit(RLIMIT_NOFILE, &raised);
    raised.rlim_cur = raised.rlim_max;
    setrlimit(RLIMIT_NOFILE, &raised);
  }
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "recovery") {
    return RunRecovery(argc > 2 ? std::strtol(argv[2], nullptr, 10) : 5000,
                       argc > 3 ? std::strtol(argv[3], nullptr, 10) : 500,
                       argc > 4 ? std::strtol(argv[4], nullptr, 10) : 1);
  }
  if (mode == "spread") {
    return RunSpread(argc > 2 ? std::strtol(argv[2], nullptr, 10) : 10000,
                     argc > 3 ? std::strtol(argv[3], nullptr, 10) : 60,
                     argc > 4 ? std::strtol(argv[4], nullptr, 10) : 4);
  }
  const long devices = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 1000;
  const long seconds = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 60;
  const std::string shape = argc > 3 ? argv[3] : "default";
  const bool spread = argc > 4 && std::string(argv[4]) == "spread";
  if (devices <= 0 || seconds <= 0 ||
      (shape != "default" && shape != "bulk" && shape != "collectd") ||
      (argc > 4 && !spread)) {
    std::fprintf(stderr, "usage: %s [devices=1000] [seconds=60] [default|bulk|collectd] [spread]\n",
                 argv[0]);
    return 2;
  }
  // The responder holds a socket per device.
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);

  std::vector<uint16_t> ports;
  const pid_t responder = StartResponder(static_cast<std::size_t>(devices), ports);
  if (responder < 0) {
    std::fprintf(stderr, "fleet_bench: the responder did not start\n");
    return 1;
  }
  const char* collectdWanted = std::getenv("FLEET_COLLECTD");
  const bool withCollectd =
      collectdWanted != nullptr ? std::string(collectdWanted) != "0" : devices <= 2000;
  if (shape == "collectd") {
    const double cpu = CollectdCpuPercent(devices, seconds, ports);
    kill(responder, SIGKILL);
    waitpid(responder, nullptr, 0);
    if (cpu < 0) return 1;
    std::printf("{\"devices\": %ld, \"seconds\": %ld, \"shape\": \"collectd\", \"cpu_percent\": %.1f}\n",
                devices, seconds, cpu);
    return 0;
  }
  // The host's own limit from here on, as a host would start with it; the
  // responder, a process of its own, keeps the raised one.
  if (const char* hostLimit = std::getenv("FLEET_FD_LIMIT")) {
    limit.rlim_cur = static_cast<rlim_t>(std::strtol(hostLimit, nullptr, 10));
    setrlimit(RLIMIT_NOFILE, &limit);
  }

  // The plug-in's lines: stderr is counted, stdout (round logs) dropped.
  char errPath[] = "/tmp/fleet_bench_stderr_XXXXXX";
  const int errFile = mkstemp(errPath);
  const int savedOut = dup(1);
  const int savedErr = dup(2);
  const int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
  dup2(devNull, 1);
  dup2(errFile, 2);

  const long rssBefore = StatusField("VmRSS");
  Json::Value extra = shape == "bulk" ? BulkShape() : Json::Value(Json::objectValue);
  if (spread) extra["spread_start"] = 1;
  Fleet fleet = MakeFleet(devices, ports, extra);
  const std::vector<std::shared_ptr<CommitTimes>>& observers = fleet.observers;

  const Clock::time_point start = Clock::now();
  const double cpuStart = CpuSeconds();
  const unsigned long long answeredStart = answered->load();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const Clock::time_point end = Clock::now();
  const double cpuEnd = CpuSeconds();
  const unsigned long long requests = answered->load() - answeredStart;
  const long rssAfter = StatusField("VmRSS");
  const long threads = StatusField("Threads");
  const long fds = OpenDescriptors();

  fleet.devices.clear();
  std::fflush(stdout);
  dup2(savedOut, 1);
  dup2(savedErr, 2);
  const long failures = FailureLines(errPath);
  unlink(errPath);
  // The peers, one after the other, on the same endpoints.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const FloorFigures floor = RunFloor(ports, seconds, shape == "bulk" ? 0 : 1, spread);
  const double collectd = withCollectd ? CollectdCpuPercent(devices, seconds, ports) : -1;
  kill(responder, SIGKILL);
  waitpid(responder, nullptr, 0);

  std::vector<double> cycles;
  std::vector<double> intervals;
  for (const auto& observer : observers) {
    long inWindow = 0;
    Clock::time_point previous{};
    for (const Clock::time_point at : observer->Times()) {
      if (at < start || at > end) continue;
      if (inWindow > 0) intervals.push_back(std::chrono::duration<double>(at - previous).count());
      previous = at;
      ++inWindow;
    }
    cycles.push_back(static_cast<double>(inWindow));
  }
  const double wall = std::chrono::duration<double>(end - start).count();
  const double cpuPercent = 100.0 * (cpuEnd - cpuStart) / wall;
  double commits = 0;
  for (const double count : cycles) commits += count;
  const double perRequest = requests > 0 ? 1e6 * (cpuEnd - cpuStart) / requests : 0;
  const double floorPerRequest =
      floor.requests > 0 ? 1e6 * floor.cpuSeconds / static_cast<double>(floor.requests) : 0;
  std::printf(
      "{\"devices\": %ld, \"seconds\": %ld, \"shape\": \"%s\", \"spread\": %s, "
      "\"cycles_min\": %.0f, "
      "\"cycles_median\": %.0f, \"interval_p50_s\": %.3f, \"interval_p95_s\": %.3f, "
      "\"interval_max_s\": %.3f, \"walk_failures\": %ld, \"cpu_percent\": %.1f, "
      "\"cpu_ms_per_cycle\": %.3f, \"requests_per_commit\": %.3f, "
      "\"cpu_us_per_request\": %.2f, \"floor_us_per_request\": %.2f, \"to_floor\": %.2f, "
      "\"floor_requests_per_walk\": %.1f, \"collectd_cpu_percent\": %.1f, \"to_collectd\": %.2f, "
      "\"rss_kib_per_device\": %.1f, \"threads\": %ld, \"fds\": %ld}\n",
      devices, seconds, shape.c_str(), spread ? "true" : "false",
      *std::min_element(cycles.begin(), cycles.end()),
      Quantile(cycles, 0.5), Quantile(intervals, 0.5), Quantile(intervals, 0.95),
      intervals.empty() ? 0.0 : *std::max_element(intervals.begin(), intervals.end()), failures,
      cpuPercent, commits > 0 ? 1e3 * (cpuEnd - cpuStart) / commits : 0.0,
      commits > 0 ? static_cast<double>(requests) / commits : 0.0, perRequest, floorPerRequest,
      floorPerRequest > 0 ? perRequest / floorPerRequest : 0.0,
      floor.walks > 0 ? static_cast<double>(floor.requests) / static_cast<double>(floor.walks) : 0.0,
      collectd, collectd > 0 ? cpuPercent / collectd : 0.0,
      static_cast<double>(rssAfter - rssBefore) / devices, threads, fds);
  return 0;
}
