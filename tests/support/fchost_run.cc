#include "support/fchost_run.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "sim/ber.h"

namespace fc_test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const std::string kFchost = std::string(FC_BUILD_DIR) + "/fchost";

}  // namespace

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
  std::error_code ignored;
  fs::remove_all(dir_, ignored);
}

void FchostRun::Start(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {kFchost};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> raw;
  for (auto& arg : argv) raw.push_back(arg.data());
  raw.push_back(nullptr);
  const std::string out = Path("stdout").string(), err = Path("stderr").string();
  const std::string dir = dir_.string();
  pid_ = ::fork();
  if (pid_ == 0) {
    const int outFd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int errFd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(outFd, STDOUT_FILENO);
    ::dup2(errFd, STDERR_FILENO);
    if (::chdir(dir.c_str()) != 0) ::_exit(126);
    ::execv(raw[0], raw.data());
    ::_exit(127);
  }
  started_ = Clock::now();
}

int FchostRun::Wait(std::chrono::seconds limit) {
  int status = 0;
  while (::waitpid(pid_, &status, WNOHANG) == 0) {
    if (Clock::now() - started_ > limit) {
      ADD_FAILURE() << "fchost did not end within " << limit.count() << " s";
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  pid_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int FchostRun::Run(const std::vector<std::string>& args) {
  Start(args);
  return Wait();
}

bool FchostRun::WaitFor(const std::function<bool()>& predicate, std::chrono::seconds limit) {
  const auto deadline = Clock::now() + limit;
  while (!predicate()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace fc_test
