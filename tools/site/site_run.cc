/*
 * Runs the whole site check and turns it into output and an exit status. RunSite sets up the
 * process's streams, takes the cabinets in triage order and lets worker threads check them, each
 * worker drawing its next position from a shared counter. Results, the failure count and the
 * checked marks are shared under one mutex, while the calling thread waits for a signal or the
 * last worker. Only after the workers are joined come the cabinets left unchecked, the summary,
 * the optional page and the status. The stream object lives through all of this, and its
 * destructor puts descriptors 1 and 2 back.
 */
#include "site/site_run.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "output/fd_stream.h"
#include "output/html_report.h"
#include "output/site_report.h"
#include "site/site_triage.h"
#include "wire/stream_tee.h"

namespace fchost {
namespace {

using Clock = std::chrono::steady_clock;

// Long enough for an agent across a wide network to answer a probe.
constexpr auto kTriageGrace = std::chrono::milliseconds(100);

constexpr const char* kClearLine = "\r\033[K";

// Where the site's lines go. Quiet (the default): the process's descriptors
// 1 and 2 point to the plug-in's log, fchost's own lines go to the standard
// output and error it was started with, and a progress line stays at the
// bottom of the standard error while that is a terminal. Verbose: a terminal
// on the standard error gets the progress line through a tee; otherwise the
// standard output is kept aside and descriptor 1 (the plug-in's own lines)
// points to the standard error.
class SiteStreams {
 public:
  // Buffers are flushed before any descriptor moves; otherwise lines written earlier would come
  // out at the new destination. A log that cannot be opened leaves its reason in logError_ and
  // falls through to the verbose set-up, with quiet_ still false.
  SiteStreams(bool verbose, const std::string& log) {
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    if (!verbose) {
      const int logFd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (logFd >= 0) {
        // The copies have to be made before the dup2 calls, which overwrite descriptors 1 and 2
        // and would lose the streams the process was started with. F_DUPFD_CLOEXEC also keeps the
        // copies from passing to a program started by exec.
        savedOut_ = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
        savedErr_ = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
        ::dup2(logFd, STDOUT_FILENO);
        ::dup2(logFd, STDERR_FILENO);
        ::close(logFd);
        quiet_ = true;
        // Asked of the saved copy, because descriptor 2 is the log by now.
        terminal_ = ::isatty(savedErr_) == 1;
        return;
      }
      logError_ = std::strerror(errno);
    }
    if (::isatty(STDERR_FILENO)) {
      tee_.emplace();
      // An active tee takes both the lines and the progress text, so descriptor 1 keeps its place.
      // An inactive one is dropped, and the redirection below takes over.
      if (tee_->Active()) return;
      tee_.reset();
    }
    // The standard output is duplicated twice: once for out_, which Out writes to, and once for
    // savedOut_, which the destructor puts back on descriptor 1.
    const int out = ::dup(STDOUT_FILENO);
    if (out >= 0) {
      savedOut_ = ::dup(STDOUT_FILENO);
      out_ = std::make_unique<FdStream>(out);
      ::dup2(STDERR_FILENO, STDOUT_FILENO);
    }
  }
  ~SiteStreams() {
    // The flushes come first so that buffered lines still go where the descriptors point now and
    // not to the restored streams. The progress line has to be cleared while savedErr_ is still
    // open.
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    out_.reset();
    if (quiet_) {
      Progress("");
      ::dup2(savedErr_, STDERR_FILENO);
      ::close(savedErr_);
    }
    if (savedOut_ >= 0) {
      ::dup2(savedOut_, STDOUT_FILENO);
      ::close(savedOut_);
    }
  }
  SiteStreams(const SiteStreams&) = delete;
  SiteStreams& operator=(const SiteStreams&) = delete;

  // Why the log could not be had (the plug-in's lines then go to the
  // standard error); empty when it could or none was asked for.
  const std::string& LogError() const { return logError_; }
  bool Quiet() const { return quiet_; }

  // Workers and the waiting thread both write, so mutex_ keeps a line and the redraw of the
  // progress line together. RunSite calls this with its own mutex held; nothing in this class
  // takes that one, so the two locks are always taken in the same order.
  void Out(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (quiet_) {
      AroundProgress(line + "\n", savedOut_);
    } else if (tee_) {
      tee_->Out(line + "\n");
    } else if (out_) {
      *out_ << line << "\n" << std::flush;
    }
  }
  // One of fchost's own lines for the standard error.
  void Err(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (quiet_) {
      AroundProgress(line + "\n", savedErr_);
    } else {
      std::cerr << line << std::endl;
    }
  }
  void Progress(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (tee_) tee_->Progress(text);
    if (!quiet_ || !terminal_) return;
    // With no progress line on the screen there is nothing to clear, and the control bytes are
    // spared.
    if (text.empty() && progress_.empty()) return;
    progress_ = text;
    Write(savedErr_, kClearLine + text);
  }

 private:
  void AroundProgress(const std::string& text, int fd) {
    // The progress line is erased, the text written, and the progress line drawn again below it.
    // progress_ is filled only when the standard error is a terminal, so without one neither extra
    // write happens.
    if (!progress_.empty()) Write(savedErr_, kClearLine);
    Write(fd, text);
    if (!progress_.empty()) Write(savedErr_, progress_);
  }
  static void Write(int fd, const std::string& bytes) { WriteAll(fd, bytes); }

  std::mutex mutex_;
  std::optional<StreamTee> tee_;
  std::unique_ptr<FdStream> out_;
  int savedOut_ = -1;
  int savedErr_ = -1;
  bool quiet_ = false;
  bool terminal_ = false;
  std::string progress_;  // guarded by mutex_
  std::string logError_;
};

std::string ProgressText(std::size_t done, std::size_t total, std::size_t failed,
                         double seconds) {
  char text[128];
  std::snprintf(text, sizeof(text), "fchost: %zu of %zu cabinets checked, %zu failed, %.1f s",
                done, total, failed, seconds);
  return text;
}

std::string Shown(const CabinetResult& result, SiteOutput::Format format, std::size_t width) {
  switch (format) {
    case SiteOutput::Format::kJson:
      return SiteJson(result);
    case SiteOutput::Format::kCsv:
      return SiteCsv(result);
    case SiteOutput::Format::kTable:
      break;
  }
  return SiteLine(result, width);
}

std::string LocalTimeNow() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof(text), "%Y-%m-%dT%H:%M:%S", &local);
  return text;
}

std::string Seconds(double seconds) {
  char text[32];
  // %g drops trailing zeros: 1.5 stays 1.5, and 300.0 becomes 300.
  std::snprintf(text, sizeof(text), "%g", seconds);
  return text;
}

// Written whole or not at all: a page cut short would mislead.
std::string WritePage(const std::string& path, const std::string& page) {
  // The partial file lies beside the page, because rename replaces the old page in one step only
  // within a file system.
  const std::string partial = path + ".part";
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out << page;
    // Closing before the test lets a write error in the last buffered bytes show in the stream's
    // state.
    out.close();
    if (!out) return std::strerror(errno);
  }
  if (std::rename(partial.c_str(), path.c_str()) != 0) {
    const std::string reason = std::strerror(errno);
    std::remove(partial.c_str());
    return reason;
  }
  return "";
}

}  // namespace

int RunSite(const std::vector<Target>& targets, const SiteContext& context, long parallel,
            const SiteOutput& output, SignalWatch& signals) {
  const auto start = Clock::now();
  const std::string started = LocalTimeNow();
  const bool overTime = context.cycles > 1;
  std::size_t width = 0;
  for (const Target& target : targets) width = std::max(width, target.Label().size());

  // Set up before the probes and the workers, so that whatever they print already goes to its
  // proper place.
  SiteStreams streams(output.verbose, output.pluginLog);
  if (!streams.LogError().empty()) {
    streams.Err("fchost: cannot open " + output.pluginLog + " for the plug-in's lines (" +
                streams.LogError() + "); they go to the standard error");
  }
  if (output.format == SiteOutput::Format::kCsv) streams.Out(SiteCsvHeader(overTime));
  const std::vector<std::size_t> order = TriageOrder(targets, context.hello, kTriageGrace);
  SlotRegistry registry;
  std::mutex mutex;
  std::vector<CabinetResult> results;  // guarded by mutex
  // Indexed like targets, not in triage order. vector<bool> packs its elements together, so even
  // writes for different cabinets need the mutex.
  std::vector<bool> checked(targets.size(), false);  // guarded by mutex
  std::size_t failed = 0;              // guarded by mutex
  // A position in order, not in targets. fetch_add gives each position to one worker; the counter
  // may run past the end, where the bounds test ends the worker.
  std::atomic<std::size_t> next{0};
  const int doneFd = ::eventfd(0, EFD_CLOEXEC);
  std::atomic<long> running{0};

  const auto work = [&] {
    for (;;) {
      const std::size_t index = next.fetch_add(1);
      if (index >= targets.size() || registry.Stopping()) break;
      // Runs without the mutex, so that cabinets are checked in parallel. The lock is taken only
      // to record and show the result; printing under it keeps the lines in the order of results
      // and the progress counts in step with them.
      CabinetResult result = CheckCabinet(targets[order[index]], context, registry);
      std::lock_guard<std::mutex> lock(mutex);
      if (result.verdict.word != "ok") ++failed;
      checked[order[index]] = true;
      streams.Out(Shown(result, output.format, width));
      results.push_back(std::move(result));
      streams.Progress(ProgressText(results.size(), targets.size(), failed,
                                    std::chrono::duration<double>(Clock::now() - start).count()));
    }
    // The decrement to 0 happens in one worker, the last, and its write makes doneFd readable for
    // the waiting thread.
    if (--running == 0) {
      const uint64_t one = 1;
      [[maybe_unused]] const ssize_t wrote = ::write(doneFd, &one, sizeof(one));
    }
  };
  // There are no more threads than cabinets: parallel 8 with 3 targets starts 3.
  const std::size_t workers =
      std::min<std::size_t>(static_cast<std::size_t>(parallel), targets.size());
  // Set to the full count before the first thread starts. Counting up thread by thread could let a
  // quick worker bring it to 0 while others are still to come.
  running = static_cast<long>(workers);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < workers; ++i) threads.emplace_back(work);

  int signo = 0;
  for (;;) {
    // The wait is short so that the seconds in the progress line move on even while no cabinet
    // finishes.
    signo = signals.Wait(std::chrono::milliseconds(200), doneFd);
    if (signo != 0) {
      streams.Err(std::string("fchost: ") + (signo == SIGINT ? "SIGINT" : "SIGTERM") +
                  ", stopping");
      // Workers look at the registry before they take another cabinet. They are still joined
      // below, so the results of checks under way are recorded as well.
      registry.StopAll();
      break;
    }
    if (running == 0) break;
    std::lock_guard<std::mutex> lock(mutex);
    streams.Progress(ProgressText(results.size(), targets.size(), failed,
                                  std::chrono::duration<double>(Clock::now() - start).count()));
  }
  // After the join no other thread touches results, checked or failed, so they are read without
  // the mutex from here on, and doneFd has no writer left when it is closed.
  for (std::thread& thread : threads) thread.join();
  ::close(doneFd);

  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  streams.Progress("");
  // This list also gets the cabinets a signal kept from their check, and it feeds the failure
  // report and the page. The summary line, the JSON summary and the exit status go by results,
  // which holds the checked cabinets alone.
  std::vector<CabinetResult> all = results;
  for (std::size_t i = 0; i < targets.size(); ++i) {
    if (checked[i]) continue;
    all.push_back(NotChecked(targets[i]));
    streams.Out(Shown(all.back(), output.format, width));
  }
  std::string summary = SummaryLine(results, targets.size(), seconds);
  if (overTime) {
    summary += "; " + std::to_string(context.cycles) + " cycles each, " +
               Seconds(static_cast<double>(context.interval.count()) / 1000.0) + " s apart";
  }
  if (!output.sessionNote.empty()) summary += "; " + output.sessionNote;
  // Quiet() is false when the log could not be opened, so the summary does not send the reader to
  // it.
  if (streams.Quiet()) summary += "; the plug-in's lines are in " + output.pluginLog;
  SiteSummary facts;
  facts.cabinets = targets.size();
  facts.seconds = seconds;
  facts.cycles = context.cycles;
  facts.intervalSeconds = static_cast<double>(context.interval.count()) / 1000.0;
  facts.parallel = parallel;
  facts.timeoutMs = context.base.timeoutMs;
  facts.retries = context.base.retries;
  facts.checkDefaults = output.checkDefaults;
  facts.started = started;
  if (streams.Quiet()) facts.pluginLog = output.pluginLog;
  facts.line = summary;
  if (output.format == SiteOutput::Format::kTable) {
    const std::vector<std::string> report = FailureReport(all);
    if (!report.empty()) streams.Out("");
    for (const std::string& line : report) streams.Out(line);
    streams.Out(summary);
  } else {
    streams.Out(output.format == SiteOutput::Format::kJson ? SummaryJson(results, facts)
                                                           : SummaryCsv(facts, overTime));
    streams.Err("fchost: " + summary);
  }
  bool pageFailed = false;
  if (!output.htmlFile.empty()) {
    const std::string error = WritePage(output.htmlFile, SitePage(all, facts));
    if (!error.empty()) {
      streams.Err("fchost: cannot write the page " + output.htmlFile + ": " + error);
      pageFailed = true;
    }
  }
  // The first that applies decides: a signal (SIGINT, number 2, gives 130), then unusable
  // settings, then a failed cabinet or a page that was not written.
  if (signo != 0) return 128 + signo;
  bool unusable = false;
  for (const CabinetResult& result : results) unusable = unusable || result.verdict.unusable;
  if (unusable) return 2;
  return failed == 0 && !pageFailed ? 0 : 1;
}

}  // namespace fchost
