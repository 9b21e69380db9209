/*
 * Runs the fchost program as a child process in a scratch directory and lets a test watch its
 * output and exit code. Start forks with both output streams sent to files there, WaitFor rechecks
 * a condition whenever the directory changes, and Wait reaps the child. The destructor kills a
 * child that was not reaped and then removes the directory.
 */
#include "support/fchost_run.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>

#include <gtest/gtest.h>

#include "support/child_exit.h"
#include "sim/ber.h"

namespace fc_test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const std::string kFchost = std::string(FC_BUILD_DIR) + "/fchost";

}  // namespace

// A file that does not exist yet reads as empty text, so a predicate may poll an output file
// before the child has created it.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteFile(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool AWalkRequestArrives(int fd, std::chrono::seconds limit) {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd ready{fd, POLLIN, 0};
    // The deadline covers the whole loop, so a stream of other datagrams cannot keep it going past
    // the limit.
    if (left <= 0 || ::poll(&ready, 1, static_cast<int>(left)) != 1) return false;
    unsigned char datagram[2048];
    const ssize_t got = ::recv(fd, datagram, sizeof(datagram), 0);
    if (got <= 0) return false;
    sim::BerReader top(datagram, static_cast<std::size_t>(got));
    const auto message = top.Next();
    if (!message) continue;
    sim::BerReader fields(*message);
    fields.Next();  // version
    fields.Next();  // community
    const auto pdu = fields.Next();
    // 0xa5 is the BER tag of an SNMP GetBulk request. Other requests are read and dropped, and the
    // wait goes on.
    if (pdu && pdu->tag == 0xa5) return true;
  }
}

FchostRun::FchostRun() {
  std::string pattern = (fs::temp_directory_path() / "fchost-itest-XXXXXX").string();
  dir_ = ::mkdtemp(pattern.data());
}

FchostRun::~FchostRun() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  // With an error code, remove_all reports a failed removal instead of throwing out of the
  // destructor.
  std::error_code ignored;
  fs::remove_all(dir_, ignored);
}

void FchostRun::Start(const std::vector<std::string>& args) {
  // The words in `through_` come first, so a wrapper command can run fchost; when it is empty,
  // fchost itself is executed.
  std::vector<std::string> argv = through_;
  argv.push_back(kFchost);
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> raw;
  // These pointers refer into `argv`, which must not change from here until the exec.
  for (auto& arg : argv) raw.push_back(arg.data());
  raw.push_back(nullptr);
  // Built before the fork, so the child need not allocate memory between fork and exec.
  const std::string out = Path("stdout").string(), err = Path("stderr").string();
  const std::string dir = dir_.string();
  pid_ = ::fork();
  if (pid_ == 0) {
    const int outFd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int errFd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(outFd, STDOUT_FILENO);
    ::dup2(errFd, STDERR_FILENO);
    // 126 and 127 come back through Wait as exit codes: the first for a failed chdir, the second
    // for a failed exec.
    if (::chdir(dir.c_str()) != 0) ::_exit(126);
    ::execvp(raw[0], raw.data());
    ::_exit(127);
  }
  started_ = Clock::now();
}

int FchostRun::Wait(std::chrono::seconds limit) {
  // The limit runs from Start, not from this call: with 10 s allowed and 4 s already gone, 6 s
  // remain.
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      started_ + limit - Clock::now());
  const std::optional<int> status = WaitForChild(pid_, std::max(left, std::chrono::milliseconds(0)));
  // `pid_` is kept on a time-out, so the destructor still kills and reaps the child.
  if (!status) {
    ADD_FAILURE() << "fchost did not end within " << limit.count() << " s";
    return -1;
  }
  // Once reaped, the number may pass to another process; clearing it keeps the destructor from
  // killing that one.
  pid_ = -1;
  return WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
}

int FchostRun::Run(const std::vector<std::string>& args) {
  Start(args);
  return Wait();
}

bool FchostRun::WaitFor(const std::function<bool()>& predicate, std::chrono::seconds limit) {
  // Woken by each change in the scratch directory, where the output goes.
  const int changes = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (changes < 0 ||
      ::inotify_add_watch(changes, dir_.c_str(),
                          IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO) < 0) {
    ADD_FAILURE() << "inotify on " << dir_ << ": " << std::strerror(errno);
    if (changes >= 0) ::close(changes);
    return false;
  }
  const auto deadline = Clock::now() + limit;
  // First tested after the watch is in place: a change that comes between the test and the poll is
  // queued and wakes the poll.
  bool held = predicate();
  while (!held) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    pollfd changed{changes, POLLIN, 0};
    if (::poll(&changed, 1, static_cast<int>(left)) > 0) {
      char events[4096];
      // Empties the non-blocking queue; events left in it would make the next poll return at once.
      while (::read(changes, events, sizeof(events)) > 0) {
      }
    }
    // Tested after a time-out too, so a condition met at the last moment still counts.
    held = predicate();
  }
  ::close(changes);
  return held;
}

}  // namespace fc_test
