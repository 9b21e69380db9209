#include "site/site_run.h"

#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "output/fd_stream.h"
#include "output/site_report.h"
#include "site/site_triage.h"
#include "wire/stream_tee.h"

namespace fchost {
namespace {

using Clock = std::chrono::steady_clock;

// Long enough for an agent across a wide network to answer a probe.
constexpr auto kTriageGrace = std::chrono::milliseconds(100);

// Where the site's lines go: a terminal on the standard error gets the
// progress line through a tee; otherwise the standard output is kept aside
// and the process's descriptor 1 (the plug-in's own lines) points to the
// standard error.
class SiteStreams {
 public:
  SiteStreams() {
    std::cout.flush();
    std::fflush(nullptr);
    if (::isatty(STDERR_FILENO)) {
      tee_.emplace();
      if (tee_->Active()) return;
      tee_.reset();
    }
    const int out = ::dup(STDOUT_FILENO);
    if (out >= 0) {
      savedOut_ = ::dup(STDOUT_FILENO);
      out_ = std::make_unique<FdStream>(out);
      ::dup2(STDERR_FILENO, STDOUT_FILENO);
    }
  }
  ~SiteStreams() {
    std::cout.flush();
    std::fflush(nullptr);
    out_.reset();
    if (savedOut_ >= 0) {
      ::dup2(savedOut_, STDOUT_FILENO);
      ::close(savedOut_);
    }
  }
  SiteStreams(const SiteStreams&) = delete;
  SiteStreams& operator=(const SiteStreams&) = delete;

  void Out(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (tee_) {
      tee_->Out(line + "\n");
    } else if (out_) {
      *out_ << line << "\n" << std::flush;
    }
  }
  void Progress(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (tee_) tee_->Progress(text);
  }

 private:
  std::mutex mutex_;
  std::optional<StreamTee> tee_;
  std::unique_ptr<FdStream> out_;
  int savedOut_ = -1;
};

std::string ProgressText(std::size_t done, std::size_t total, std::size_t failed,
                         double seconds) {
  char text[128];
  std::snprintf(text, sizeof(text), "fchost: %zu of %zu cabinets checked, %zu failed, %.1f s",
                done, total, failed, seconds);
  return text;
}

}  // namespace

int RunSite(const std::vector<Target>& targets, const SiteContext& context, long parallel,
            bool json, SignalWatch& signals) {
  const auto start = Clock::now();
  std::size_t width = 0;
  for (const Target& target : targets) width = std::max(width, target.Label().size());

  SiteStreams streams;
  const std::vector<std::size_t> order = TriageOrder(targets, context.hello, kTriageGrace);
  SlotRegistry registry;
  std::mutex mutex;
  std::vector<CabinetResult> results;  // guarded by mutex
  std::size_t failed = 0;              // guarded by mutex
  std::atomic<std::size_t> next{0};
  const int doneFd = ::eventfd(0, EFD_CLOEXEC);
  std::atomic<long> running{0};

  const auto work = [&] {
    for (;;) {
      const std::size_t index = next.fetch_add(1);
      if (index >= targets.size() || registry.Stopping()) break;
      CabinetResult result = CheckCabinet(targets[order[index]], context, registry);
      std::lock_guard<std::mutex> lock(mutex);
      if (result.verdict.word != "ok") ++failed;
      streams.Out(json ? SiteJson(result) : SiteLine(result, width));
      results.push_back(std::move(result));
      streams.Progress(ProgressText(results.size(), targets.size(), failed,
                                    std::chrono::duration<double>(Clock::now() - start).count()));
    }
    if (--running == 0) {
      const uint64_t one = 1;
      [[maybe_unused]] const ssize_t wrote = ::write(doneFd, &one, sizeof(one));
    }
  };
  const std::size_t workers =
      std::min<std::size_t>(static_cast<std::size_t>(parallel), targets.size());
  running = static_cast<long>(workers);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < workers; ++i) threads.emplace_back(work);

  int signo = 0;
  for (;;) {
    signo = signals.Wait(std::chrono::milliseconds(200), doneFd);
    if (signo != 0) {
      std::cerr << "fchost: " << (signo == SIGINT ? "SIGINT" : "SIGTERM") << ", stopping"
                << std::endl;
      registry.StopAll();
      break;
    }
    if (running == 0) break;
    std::lock_guard<std::mutex> lock(mutex);
    streams.Progress(ProgressText(results.size(), targets.size(), failed,
                                  std::chrono::duration<double>(Clock::now() - start).count()));
  }
  for (std::thread& thread : threads) thread.join();
  ::close(doneFd);

  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  streams.Progress("");
  const std::string summary = SummaryLine(results, targets.size(), seconds);
  if (json) {
    std::cerr << "fchost: " << summary << std::endl;
  } else {
    streams.Out(summary);
  }
  if (signo != 0) return 128 + signo;
  bool unusable = false;
  for (const CabinetResult& result : results) unusable = unusable || result.verdict.unusable;
  if (unusable) return 2;
  return failed == 0 ? 0 : 1;
}

}  // namespace fchost
