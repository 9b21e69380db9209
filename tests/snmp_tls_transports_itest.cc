// Addresses of the (D)TLS transports, which the device does not set up:
// refused with a line that names the transport, and no crash. Each case
// runs in a child process, so that a crash fails the case instead of
// ending the test program.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/value.h>

#include "support/child_exit.h"
#include "support/device_support.h"
#include "support/fchost_run.h"
#include "support/scoped_workdir.h"
#include "support/snmp_device.h"

namespace fc_test {
namespace {

constexpr int kCommitted = 3;

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// A TCP listener that never accepts: the kernel completes handshakes, and
// nothing is ever answered. No thread, so that the process may fork.
class SilentListener {
 public:
  SilentListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(fd_, 4) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      ADD_FAILURE() << "no listener";
    }
    port_ = ntohs(address.sin_port);
  }
  ~SilentListener() {
    if (fd_ >= 0) ::close(fd_);
  }
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;
  unsigned port() const { return port_; }

 private:
  int fd_ = -1;
  unsigned port_ = 0;
};

// In the child: set-up and two cycles at `address`, standard error into
// `errPath`. Exits 0, or kCommitted when a record was published.
[[noreturn]] void RunDevice(const std::string& address, const std::string& errPath) {
  std::FILE* err = std::freopen(errPath.c_str(), "w", stderr);
  if (err == nullptr) ::_exit(126);
  std::setvbuf(stderr, nullptr, _IONBF, 0);
  try {
    Json::Value app(Json::objectValue);
    app["snmp_timeout_ms"] = 300;
    SnmpDevice made = MakeSnmpDevice(address, app);
    made.device->RefreshStatus();
    made.device->RefreshStatus();
    ::_exit(made.observer->Count("SendSP") == 0 ? 0 : kCommitted);
  } catch (const std::exception& error) {
    // A refusal may come as the settings' error.
    std::fprintf(stderr, "%s\n", error.what());
  }
  ::_exit(0);
}

std::string Ending(int status) {
  if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
  if (WIFEXITED(status) && WEXITSTATUS(status) == kCommitted) return "a record was published";
  return "exit status " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
}

TEST(TlsTransports, AreRefusedByNameWithoutACrash) {
  ScopedWorkDir workDir;
  UdpSink datagrams;
  SilentListener stream;
  const std::string sink = datagrams.Address();
  const std::string udpPort = sink.substr(sink.rfind(':') + 1);
  const std::string tcpPort = std::to_string(stream.port());
  struct Case {
    std::string transport;
    std::string port;
  };
  const Case cases[] = {{"dtlsudp", udpPort}, {"dtls", udpPort}, {"tlstcp", tcpPort},
                        {"tls", tcpPort},     {"DTLSUDP", udpPort}, {"TLSTCP", tcpPort}};
  for (const Case& c : cases) {
    const std::string address = c.transport + ":127.0.0.1:" + c.port;
    SCOPED_TRACE(address);
    const std::string errPath = workDir.path() + "/stderr-" + c.transport;
    std::fflush(nullptr);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) RunDevice(address, errPath);
    const std::optional<int> status = WaitForChild(child, std::chrono::seconds(30));
    if (!status) {
      ::kill(child, SIGKILL);
      WaitForChild(child, std::chrono::seconds(5));
      ADD_FAILURE() << "the device did not finish";
      continue;
    }
    const std::string err = ReadFile(errPath);
    const bool clean = WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
    EXPECT_TRUE(clean) << Ending(*status) << "; standard error:\n" << err;
    bool named = false;
    for (const std::string& line : Lines(err)) {
      named = named || (line.find("feedercabinet: ") != std::string::npos &&
                        Lower(line).find(Lower(c.transport)) != std::string::npos);
    }
    EXPECT_TRUE(named) << "no line names the transport; standard error:\n" << err;
  }
}

}  // namespace
}  // namespace fc_test
