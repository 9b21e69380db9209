#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace fc_test {

std::string ReadFile(const std::filesystem::path& path);
void WriteFile(const std::filesystem::path& path, const std::string& bytes);
// Lines without their newlines.
std::vector<std::string> Lines(const std::string& text);

// Reads datagrams from the UDP socket `fd` until one carries an SNMP
// GetBulk request (a device's walk; fchost's own probes are gets) or
// `limit` passes without one. True for the request.
bool AWalkRequestArrives(int fd, std::chrono::seconds limit = std::chrono::seconds(20));

// One run of the built fchost in a scratch directory of its own, its
// standard output and error going to files there. The destructor kills a
// run still going (by its pid) and removes the directory.
class FchostRun {
 public:
  FchostRun();
  ~FchostRun();
  FchostRun(const FchostRun&) = delete;
  FchostRun& operator=(const FchostRun&) = delete;

  std::filesystem::path Path(const std::string& name) const { return dir_ / name; }

  // Starts fchost with `args` in the scratch directory.
  void Start(const std::vector<std::string>& args);
  // Runs later starts through `command` (such as ip netns exec NAME), which
  // gets fchost's path and arguments after its own.
  void Through(std::vector<std::string> command) { through_ = std::move(command); }
  // Waits for the end; its exit status, or -1 on a time-out or a signal.
  int Wait(std::chrono::seconds limit = std::chrono::seconds(60));
  int Run(const std::vector<std::string>& args);
  // Waits until `predicate` holds for the output files so far.
  bool WaitFor(const std::function<bool()>& predicate,
               std::chrono::seconds limit = std::chrono::seconds(20));

  pid_t Pid() const { return pid_; }
  std::string Out() const { return ReadFile(Path("stdout")); }
  std::string Err() const { return ReadFile(Path("stderr")); }

 private:
  std::filesystem::path dir_;
  pid_t pid_ = -1;
  std::vector<std::string> through_;
  std::chrono::steady_clock::time_point started_;
};

}  // namespace fc_test
