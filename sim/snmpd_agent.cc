#include "sim/snmpd_agent.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>

#include "model/bounded_file.h"
#include "sim/loopback_udp.h"
#include "sim/v2c_client.h"

namespace sim {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kStartTimeout = std::chrono::seconds(10);
constexpr auto kStopGrace = std::chrono::seconds(3);
// Start looks for an early exit of the child between probes, so a short wait here lets it notice
// one soon.
constexpr long kProbeTimeoutUs = 100 * 1000;
constexpr long kSetTimeoutUs = 2 * 1000 * 1000;
constexpr int kPortAttempts = 5;
constexpr const char* kSysUpTime = ".1.3.6.1.2.1.1.3.0";

std::string OidText(const std::vector<uint32_t>& parts) {
  std::string text;
  for (uint32_t part : parts) text += "." + std::to_string(part);
  return text;
}

// Throws unless the text is a plain decimal that fits its type. At most ten digits are let through
// to std::stoll, which therefore cannot overflow. For an INTEGER, -2147483648 passes and
// 2147483648 does not; for the unsigned types 4294967295 passes, and a minus sign fails as a
// non-digit.
void CheckNumber(const AgentVariable& variable) {
  const std::string& text = variable.value;
  const bool isSigned = variable.type == VarType::kInteger;
  const std::size_t digits = (isSigned && !text.empty() && text[0] == '-') ? 1 : 0;
  bool ok = text.size() > digits && text.size() - digits <= 10 &&
            text.find_first_not_of("0123456789", digits) == std::string::npos;
  if (ok) {
    const long long value = std::stoll(text);
    ok = isSigned ? (value >= std::numeric_limits<int32_t>::min() &&
                     value <= std::numeric_limits<int32_t>::max())
                  : value <= static_cast<long long>(std::numeric_limits<uint32_t>::max());
  }
  if (!ok) throw std::invalid_argument("bad number '" + text + "' for " + variable.oid);
}

// snmpd reads "0x..." as hex; hex is exact for any bytes.
std::string OctetStringText(const std::string& bytes) {
  if (bytes.empty()) return "\"\"";
  static const char kHex[] = "0123456789abcdef";
  std::string text = "0x";
  // Two digits per byte, high half first: the bytes "A1" become 0x4131.
  for (unsigned char byte : bytes) {
    text += kHex[byte >> 4];
    text += kHex[byte & 0x0f];
  }
  return text;
}

const char* TypeWord(VarType type) {
  switch (type) {
    case VarType::kInteger: return "integer";
    case VarType::kGauge: return "uinteger";
    case VarType::kCounter: return "counter";
    case VarType::kTimeTicks: return "timeticks";
    case VarType::kOctetString: return "octet_str";
  }
  return "null";
}

bool AnyWritable(const std::vector<AgentVariable>& variables) {
  for (const AgentVariable& variable : variables) {
    if (variable.writable) return true;
  }
  return false;
}

// A blank would split the community into two configuration words, and a line break would begin a
// new directive.
bool OneWord(const std::string& community) {
  return !community.empty() && community.find_first_of(" \t\r\n\"'#\\") == std::string::npos;
}

// Unguessable, so that no other local process sets the cabinet's values.
std::string RandomCommunity() {
  std::random_device random;
  static const char kHex[] = "0123456789abcdef";
  std::string text = "w";
  // Each draw gives four bits, 128 in all, and letters and digits alone are sure to pass OneWord.
  for (int i = 0; i < 32; ++i) text += kHex[random() & 0x0f];
  return text;
}

std::string FindSnmpd() {
  std::vector<std::string> candidates;
  if (const char* path = std::getenv("PATH")) {
    std::stringstream dirs(path);
    std::string dir;
    // PATH is searched in its own order before the fixed places below, so an snmpd found there
    // wins. Empty entries are skipped.
    while (std::getline(dirs, dir, ':')) {
      if (!dir.empty()) candidates.push_back(dir + "/snmpd");
    }
  }
  candidates.push_back("/usr/sbin/snmpd");
  candidates.push_back("/usr/local/sbin/snmpd");
  for (const std::string& candidate : candidates) {
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  throw std::runtime_error("snmpd not found in PATH or /usr/sbin (install the snmpd package)");
}

// snmpd's own output, for error texts: bounded like every file read.
std::string ReadFile(const std::string& path) {
  try {
    return fc::ReadBoundedFile(path);
  } catch (const fc::FileReadError& error) {
    return "(" + std::string(error.what()) + ")";
  }
}

}  // namespace

std::string SnmpdConfig(uint16_t port, const std::string& community,
                        const std::vector<AgentVariable>& variables, bool tcp,
                        const std::string& writeCommunity) {
  if (!OneWord(community)) {
    throw std::invalid_argument("community must be one word without quotes");
  }
  const bool writable = AnyWritable(variables);
  if (writable && !OneWord(writeCommunity)) {
    throw std::invalid_argument("writable variables need a write community of one word");
  }
  std::ostringstream config;
  config << "agentAddress udp:127.0.0.1:" << port;
  if (tcp) config << ",tcp:127.0.0.1:" << port;
  config << "\n"
         << "rocommunity " << community << " 127.0.0.1\n";
  // Without a writable variable no rwcommunity line is written, and writeCommunity is neither
  // checked nor used.
  if (writable) {
    // The write community sees the writable variables alone.
    for (const AgentVariable& variable : variables) {
      if (!variable.writable) continue;
      config << "view fcwritable included " << OidText(NumericOid(variable.oid)) << "\n";
    }
    config << "rwcommunity " << writeCommunity << " 127.0.0.1 -V fcwritable\n";
  }
  for (const AgentVariable& variable : variables) {
    // The round trip through NumericOid rejects a bad identifier and settles the leading dot:
    // 1.3.6 and .1.3.6 both come out as .1.3.6.
    const std::string name = OidText(NumericOid(variable.oid));
    std::string value = variable.value;
    if (variable.type == VarType::kOctetString) {
      value = OctetStringText(variable.value);
    } else {
      CheckNumber(variable);
    }
    // A writable INTEGER 5 at .1.3.6.1 gives "override -rw .1.3.6.1 integer 5".
    config << "override " << (variable.writable ? "-rw " : "") << name << " "
           << TypeWord(variable.type) << " " << value << "\n";
  }
  return config.str();
}

SnmpdAgent::SnmpdAgent(std::vector<AgentVariable> variables, std::string community, bool tcp)
    : SnmpdAgent(std::move(variables), std::move(community), {}, tcp) {}

SnmpdAgent::SnmpdAgent(std::vector<AgentVariable> variables, std::string community,
                       std::vector<UsmUser> users, bool tcp, std::string engineId,
                       unsigned engineBoots)
    : community_(std::move(community)),
      tcp_(tcp),
      users_(std::move(users)),
      engineId_(std::move(engineId)),
      engineBoots_(engineBoots),
      probeOid_(variables.empty() ? kSysUpTime : variables.front().oid),
      snmpdPath_(FindSnmpd()) {
  // Called for its exception alone: Start will probe with this identifier, the first variable's
  // or, with no variables, kSysUpTime.
  NumericOid(probeOid_);
  if (AnyWritable(variables)) writeCommunity_ = RandomCommunity();
  // Throws before anything is created.
  SnmpdConfig(0, community_, variables, tcp_, writeCommunity_);
  // The text is thrown away here and built again in WriteConfig; this call brings out bad users
  // before the directory exists.
  UsmUserConfig(users_);
  if (!engineId_.empty() && !OneWord(engineId_)) {
    throw std::invalid_argument("engine id must be one word without quotes");
  }

  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/fc-snmpd-XXXXXX";
  // mkdtemp replaces the six X's in place, so pattern holds the real path afterwards. It creates
  // the directory with mode 0700, which keeps the communities and passphrases written there from
  // other users.
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("mkdtemp " + pattern + ": " + std::strerror(errno));
  }
  dir_ = pattern;
  configPath_ = dir_ + "/snmpd.conf";
  logPath_ = dir_ + "/snmpd.log";
  ::mkdir((dir_ + "/persist").c_str(), 0700);
  try {
    for (int attempt = 1;; ++attempt) {
      // The port is part of the configuration, so each attempt writes the file anew. Only a false
      // from Start leads to another attempt; an exception from it ends the loop.
      port_ = FreeLoopbackPort();
      WriteConfig(variables);
      if (Start()) break;
      // Somebody took the port between our probe and snmpd's bind.
      if (attempt == kPortAttempts) {
        throw std::runtime_error("snmpd exited at start-up; its output:\n" + Output());
      }
    }
  } catch (...) {
    // The destructor does not run for an object whose constructor threw, so the child and the
    // directory are cleaned up here before the error goes on.
    Stop();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
    throw;
  }
}

SnmpdAgent::~SnmpdAgent() {
  Stop();
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

std::string SnmpdAgent::Address() const { return LoopbackAddress(port_); }

std::string SnmpdAgent::TcpAddress() const { return "tcp:127.0.0.1:" + std::to_string(port_); }

// Everything that depends on the new variables is checked before Stop, so a bad list throws while
// the old snmpd is still running. The write community, once made, is kept for later restarts.
void SnmpdAgent::Restart(std::vector<AgentVariable> variables) {
  const std::string probe = variables.empty() ? kSysUpTime : variables.front().oid;
  NumericOid(probe);
  if (AnyWritable(variables) && writeCommunity_.empty()) writeCommunity_ = RandomCommunity();
  SnmpdConfig(port_, community_, variables, tcp_, writeCommunity_);
  Stop();
  probeOid_ = probe;
  WriteConfig(variables);
  // There is one attempt here, with no move to another port, because callers may hold the address
  // they got earlier.
  if (!Start()) {
    throw std::runtime_error("snmpd exited at restart on port " + std::to_string(port_) +
                             "; its output:\n" + Output());
  }
}

void SnmpdAgent::Restart(std::vector<AgentVariable> variables, std::string engineId) {
  if (engineId.empty() || !OneWord(engineId)) {
    throw std::invalid_argument("engine id must be one word without quotes");
  }
  engineId_ = std::move(engineId);
  Restart(std::move(variables));
}

void SnmpdAgent::Set(const std::string& oid, const std::string& bytes) {
  if (writeCommunity_.empty()) throw std::runtime_error("snmpd serves nothing writable");
  // An empty status means that no matching response came in time; 0 is SNMP's noError, and other
  // values are the agent's reason for refusing.
  const auto status = V2cExchange(port_, writeCommunity_, oid, bytes, kSetTimeoutUs);
  if (!status) throw std::runtime_error("no answer from " + Address() + " to the set of " + oid);
  if (*status != 0) {
    throw std::runtime_error(Address() + " refused the set of " + oid + ": error status " +
                             std::to_string(*status));
  }
}

void SnmpdAgent::Pause() {
  // The flag changes only when the signal was sent, so a second Pause does nothing and Stop can
  // tell whether snmpd must be woken first.
  if (pid_ > 0 && !paused_ && ::kill(pid_, SIGSTOP) == 0) paused_ = true;
}

void SnmpdAgent::Resume() {
  if (pid_ > 0 && paused_ && ::kill(pid_, SIGCONT) == 0) paused_ = false;
}

std::string SnmpdAgent::Output() const { return ReadFile(logPath_); }

void SnmpdAgent::WriteConfig(const std::vector<AgentVariable>& variables) const {
  std::ofstream out(configPath_, std::ios::binary | std::ios::trunc);
  // The engine id first: the users' keys are localized with it.
  if (!engineId_.empty()) out << "engineID " << engineId_ << "\n";
  // Read before the engine starts, which counts one boot more.
  if (engineBoots_ != 0) {
    out << "engineBoots " << engineBoots_ << "\n";
    // snmpd starts its count again when the engine id is not the one the
    // count was kept for: net-snmp's id of the text (enterprise 8072, text
    // format), or of nothing given, the one snmpd makes itself.
    if (!engineId_.empty()) {
      out << "oldEngineID 0x80001f8804";
      // The text's bytes follow as hex: an engineId of "ab" ends the line as 0x80001f88046162.
      for (unsigned char c : engineId_) {
        const char* digits = "0123456789abcdef";
        out << digits[c >> 4] << digits[c & 15];
      }
      out << "\n";
    }
  }
  out << SnmpdConfig(port_, community_, variables, tcp_, writeCommunity_) << UsmUserConfig(users_);
  // Closing flushes the buffer, so a write that fails at that point still shows in the stream's
  // state below.
  out.close();
  if (!out) throw std::runtime_error("cannot write " + configPath_);
}

// Forks snmpd and probes it until it responds. True means that it answered, false that the child
// exited and was reaped; when neither happens within kStartTimeout, the child is stopped and an
// exception is thrown. The caller must have written the configuration for port_ and must not have
// a child still running.
bool SnmpdAgent::Start() {
  // Everything the child needs is prepared before fork: after it, only
  // async-signal-safe calls.
  const std::string persistEnv = "SNMP_PERSISTENT_DIR=" + dir_ + "/persist";
  const std::string confPathEnv = "SNMPCONFPATH=" + dir_;
  const std::string homeEnv = "HOME=" + dir_;
  // Without SMUX, which would listen on TCP port 199 of every address.
  std::vector<std::string> args = {snmpdPath_, "-f", "-C", "-r", "-I", "-smux",
                                   "-c", configPath_, "-Lo"};
  std::vector<std::string> env = {"MIBS=", "PATH=/usr/sbin:/usr/bin:/sbin:/bin", persistEnv,
                                  confPathEnv, homeEnv};
  // The pointers lead into the strings of args and env, so neither vector may change from here to
  // the exec.
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);

  // Appending keeps the output of earlier attempts and restarts in one log. Close-on-exec stays
  // off the copies that dup2 makes, so snmpd keeps its standard streams.
  const int logFd = ::open(logPath_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  const int nullFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (logFd < 0 || nullFd < 0) {
    if (logFd >= 0) ::close(logFd);
    if (nullFd >= 0) ::close(nullFd);
    throw std::runtime_error("cannot open " + logPath_);
  }
  const pid_t parent = ::getpid();
  const pid_t child = ::fork();
  if (child == 0) {
    // Dies with the thread that started it, and keeps out of the terminal's
    // process group so that Ctrl-C reaches only the owner, who stops it.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // If the parent ended before prctl took effect, no death signal would come; a changed parent
    // pid shows that case.
    if (::getppid() != parent) ::_exit(127);
    ::setpgid(0, 0);
    // The owner may block its stop signals for a signal descriptor; the
    // mask survives exec and snmpd must stay stoppable.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::dup2(nullFd, STDIN_FILENO);
    ::dup2(logFd, STDOUT_FILENO);
    ::dup2(logFd, STDERR_FILENO);
    ::close_range(3, ~0U, 0);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  // Saved at once, since the two closes may overwrite errno before it is reported.
  const int forkErrno = errno;
  ::close(logFd);
  ::close(nullFd);
  if (child < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(forkErrno));
  pid_ = child;
  paused_ = false;

  const auto deadline = Clock::now() + kStartTimeout;
  while (Clock::now() < deadline) {
    int status = 0;
    // A successful waitpid reaps the child and frees its pid for reuse, so pid_ is cleared, or a
    // later Stop could signal an unrelated process.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return false;
    }
    // Any response at all: snmpd is up.
    if (V2cExchange(port_, community_, probeOid_, std::nullopt, kProbeTimeoutUs)) return true;
  }
  Stop();
  throw std::runtime_error("snmpd on " + Address() + " did not answer within 10 s; its output:\n" +
                           Output());
}

// Ends the child and reaps it; without one it does nothing, so it may be called again after an
// early exit. The port is free for Restart once the child is gone.
void SnmpdAgent::Stop() {
  if (pid_ <= 0) return;
  // A stopped process does not act on SIGTERM until it is continued.
  if (paused_) ::kill(pid_, SIGCONT);
  paused_ = false;
  ::kill(pid_, SIGTERM);
  const auto deadline = Clock::now() + kStopGrace;
  int status = 0;
  while (::waitpid(pid_, &status, WNOHANG) == 0) {
    // After kStopGrace, SIGKILL cannot be caught or ignored, so the blocking wait that follows it
    // is expected to be short.
    if (Clock::now() >= deadline) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  pid_ = -1;
}

}  // namespace sim
