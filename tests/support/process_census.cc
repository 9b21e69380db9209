#include "support/process_census.h"

#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "snmp/engine/exchange_engine.h"
#include "snmp/library_lock.h"
#include "snmp/snmp_v3_keys.h"

namespace fc_test {
namespace {

using Clock = std::chrono::steady_clock;

// The kernel's PF_EXITING task flag: set as a thread begins to end, before
// a join can return.
constexpr unsigned long kExiting = 0x4;
// pidfd_open's flag for a pidfd of one thread rather than of its group.
constexpr unsigned kPidfdThread = O_EXCL;

struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};

struct Fd {
  explicit Fd(int value) : fd(value) {}
  ~Fd() {
    if (fd >= 0) close(fd);
  }
  Fd(Fd&& other) noexcept : fd(other.fd) { other.fd = -1; }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int fd;
};

std::vector<pid_t> ListedTasks() {
  std::vector<pid_t> tasks;
  const std::unique_ptr<DIR, DirCloser> dir(opendir("/proc/self/task"));
  if (!dir) throw std::system_error(errno, std::generic_category(), "/proc/self/task");
  while (const dirent* entry = readdir(dir.get())) {
    if (entry->d_name[0] != '.') tasks.push_back(static_cast<pid_t>(std::stol(entry->d_name)));
  }
  return tasks;
}

// False for a thread that is gone or ending.
bool Live(pid_t tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const std::size_t close = text.rfind(')');
  if (close == std::string::npos) return false;
  // After the name: state, ppid, pgrp, session, tty_nr, tpgid, flags.
  std::istringstream fields(text.substr(close + 1));
  std::string field;
  int read = 0;
  while (read < 7 && fields >> field) ++read;
  if (read < 7) return false;
  return (std::stoul(field) & kExiting) == 0;
}

// One request to the discard port, unanswered: the engine then holds its
// IPv4 socket as well as its thread.
class OneRequest : public fc::Conversation {
 public:
  fc::NextRequest Begin() override {
    fc::ExchangeRequest request;
    auto* address = reinterpret_cast<sockaddr_in*>(&request.peer.address);
    address->sin_family = AF_INET;
    address->sin_port = htons(9);
    address->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    request.peer.length = sizeof(sockaddr_in);
    request.bytes = {0x30, 0x00};
    request.timeout = std::chrono::milliseconds(1);
    return request;
  }
  fc::AnswerStep OnAnswer(const unsigned char*, std::size_t) override { return std::nullopt; }
  fc::NextRequest OnTimeout() override { return std::nullopt; }
};

// The sanitizer's helper thread starts with the process's first thread,
// and the process's exchange engine has one thread and a socket for every
// device: both are made before any count.
void ProcessWideFirst() {
  static std::once_flag once;
  std::call_once(once, [] {
    std::thread([] {}).join();
    // The crypto library is set up first (a key derived), so that at exit
    // the engines' threads end, and free its per-thread state, before it is
    // torn down.
    u_char key[USM_AUTH_KU_LEN];
    std::size_t length = 0;
    fc::DeriveKey(*fc::FindProtocol(fc::AuthProtocols(), "SHA-256"), "census-warm-up", key,
                  sizeof(key), &length);
    for (std::size_t i = 0; i < fc::ExchangeEngine::kEngines; ++i) {
      OneRequest request;
      fc::ExchangeStop stop;
      fc::ExchangeEngine::At(i).Run(request, stop);
    }
  });
}

std::vector<pid_t> LiveTasks() {
  ProcessWideFirst();
  std::vector<pid_t> live;
  for (pid_t tid : ListedTasks()) {
    if (Live(tid)) live.push_back(tid);
  }
  return live;
}

}  // namespace

std::size_t ThreadCount() { return LiveTasks().size(); }

bool WaitForThreadsAtMost(std::size_t count, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  const pid_t self = static_cast<pid_t>(syscall(SYS_gettid));
  for (;;) {
    const std::vector<pid_t> live = LiveTasks();
    if (live.size() <= count) return true;
    std::vector<Fd> pidfds;
    std::vector<pollfd> waits;
    for (pid_t tid : live) {
      if (tid == self) continue;
      Fd pidfd(static_cast<int>(syscall(SYS_pidfd_open, tid, kPidfdThread)));
      if (pidfd.fd < 0 && errno == ESRCH) continue;  // gone meanwhile
      if (pidfd.fd < 0) throw std::system_error(errno, std::generic_category(), "pidfd_open");
      waits.push_back({pidfd.fd, POLLIN, 0});
      pidfds.push_back(std::move(pidfd));
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    if (waits.size() < live.size() - 1) continue;
    if (waits.empty()) return false;  // only this thread is left
    const int ready = poll(waits.data(), waits.size(), static_cast<int>(left.count()));
    if (ready < 0 && errno != EINTR) {
      throw std::system_error(errno, std::generic_category(), "poll");
    }
    if (ready == 0) return LiveTasks().size() <= count;
  }
}

std::size_t DescriptorCount() {
  ProcessWideFirst();
  const std::unique_ptr<DIR, DirCloser> dir(opendir("/proc/self/fd"));
  if (!dir) throw std::system_error(errno, std::generic_category(), "/proc/self/fd");
  std::size_t count = 0;
  while (const dirent* entry = readdir(dir.get())) {
    if (entry->d_name[0] != '.') ++count;
  }
  return count - 1;  // the listing's own
}

}  // namespace fc_test
