// fchost: a monitoring host in one command. Loads the plug-in with dlopen,
// points one device at a cabinet (or at the simulated one), runs its cycles
// and shows every record the device publishes.

#include <dlfcn.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <json/reader.h>
#include <json/value.h>

#include "cli/fchost_options.h"
#include "cli/plugin_location.h"
#include "cli/secrets_file.h"
#include "cli/settings_keys.h"
#include "cli/version.h"
#include "host/provider.h"
#include "host/smd_socket_device.h"
#include "host_side/cycle_runner.h"
#include "host_side/device_slot.h"
#include "host_side/host_sink.h"
#include "host_side/signal_names.h"
#include "model/bounded_file.h"
#include "output/fd_stream.h"
#include "output/output_file.h"
#include "peer_address.h"
#include "record/feedercabinet_data.h"
#include "sim/cabinet_profile.h"
#include "sim/snmpd_agent.h"
#include "sim/value_overrides.h"
#include "site/number_settings.h"
#include "site/site_check.h"
#include "site/site_run.h"
#include "site/site_targets.h"
#include "site/verdict.h"
#include "wire/datagram_tap.h"
#include "wire/probe_thread.h"

namespace fchost {
namespace {

constexpr std::size_t kRecordSize = sizeof(feedercabinet_Data_t);
constexpr const char* kDefaultCommunity = "Vantor57";

// Ends the run with `status` (1 or 2) after one line on the standard error.
class Fatal : public std::runtime_error {
 public:
  Fatal(int status, const std::string& message) : std::runtime_error(message), status_(status) {}
  int status() const { return status_; }

 private:
  int status_;
};

std::string OneLine(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  std::string line;
  for (char c : text) {
    if (c == '\n') {
      line += " | ";
    } else {
      line += c;
    }
  }
  return line;
}

// A FIFO or a device given as a file is an error, never a hang.
std::string ReadWholeFile(const std::string& path, const char* what) {
  try {
    return fc::ReadBoundedFile(path);
  } catch (const fc::FileReadError& error) {
    throw Fatal(2, std::string("cannot read ") + what + " " + path + ": " + error.reason());
  }
}

// jsoncpp reports "* Line L, Column C\n  message\n..."; keep the first error.
std::string FirstJsonError(const std::string& errors) {
  std::istringstream lines(errors);
  std::string where, message;
  std::getline(lines, where);
  std::getline(lines, message);
  if (where.rfind("* ", 0) == 0) where.erase(0, 2);
  for (char& c : where) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const auto start = message.find_first_not_of(' ');
  message = start == std::string::npos ? "" : message.substr(start);
  return message.empty() ? OneLine(errors) : where + ": " + message;
}

Json::Value LoadSettings(const Options& options) {
  Json::Value settings(Json::objectValue);
  if (options.settingsFile) {
    const std::string text = ReadWholeFile(*options.settingsFile, "settings file");
    Json::CharReaderBuilder builder;
    builder["failIfExtra"] = true;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    if (!reader->parse(text.data(), text.data() + text.size(), &settings, &errors)) {
      throw Fatal(2, "invalid JSON in settings file " + *options.settingsFile + ": " +
                         FirstJsonError(errors));
    }
    if (!settings.isObject()) {
      throw Fatal(2, "settings file " + *options.settingsFile + " holds no JSON object");
    }
  }
  Json::Value& app = settings["appSetting"];
  if (!app.isNull() && !app.isObject()) {
    throw Fatal(2, "appSetting in the settings file is no JSON object; fchost cannot merge its "
                   "flags into it");
  }
  if (options.secretsFile) {
    Json::Value secrets;
    try {
      secrets = LoadSecrets(*options.secretsFile);
    } catch (const SecretsError& e) {
      throw Fatal(2, e.what());
    }
    for (const std::string& key : secrets.getMemberNames()) app[key] = secrets[key];
  }
  if (options.community) app["community"] = *options.community;
  if (options.timeoutMs) app["snmp_timeout_ms"] = static_cast<Json::Int64>(*options.timeoutMs);
  if (options.retries) app["snmp_retries"] = static_cast<Json::Int64>(*options.retries);
  if (options.signalValues) app["signal_values"] = 1;
  if (options.user && !options.snmpVersion && app["snmp_version"].isNull()) {
    app["snmp_version"] = "3";  // a user means SNMPv3
  }
  if (options.snmpVersion) app["snmp_version"] = *options.snmpVersion;
  if (options.user) app["snmp_user"] = *options.user;
  if (options.level) app["snmp_security_level"] = *options.level;
  if (options.authProtocol) app["snmp_auth_protocol"] = *options.authProtocol;
  if (options.privProtocol) app["snmp_priv_protocol"] = *options.privProtocol;
  if (options.context) app["snmp_context"] = *options.context;
  if (options.nonRepeaters) app["snmp_non_repeaters"] = static_cast<Json::Int64>(*options.nonRepeaters);
  if (options.maxRepetitions) {
    app["snmp_max_repetitions"] = static_cast<Json::Int64>(*options.maxRepetitions);
  }
  // The flags choose the mode.
  app["use_thread"] = options.threadSeconds ? 1 : 0;
  return settings;
}

std::string ExecutableDir() {
  std::error_code error;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::string(".") : self.parent_path().string();
}

std::string Absolute(const std::string& path) {
  std::error_code error;
  const auto absolute = std::filesystem::absolute(path, error);
  return error ? path : absolute.string();
}

std::shared_ptr<OutputFile> OpenAppend(const std::optional<std::string>& path, const char* what) {
  if (!path) return nullptr;
  auto file = std::make_unique<std::ofstream>(*path, std::ios::binary | std::ios::app);
  if (!*file) {
    throw Fatal(2, std::string("cannot open ") + what + " file " + *path + ": " +
                       std::strerror(errno));
  }
  return std::make_shared<OutputFile>(std::move(file), what);
}

// `--records -`: the records take the standard output, and whatever else
// would go there (the plug-in's lines, the alarm lines) goes to the
// standard error, so that the output is JSON alone.
std::shared_ptr<OutputFile> RecordsToStandardOutput() {
  std::cout.flush();
  std::fflush(nullptr);
  const int out = ::dup(STDOUT_FILENO);
  if (out < 0 || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
    throw Fatal(2, std::string("cannot keep the standard output for the records: ") +
                       std::strerror(errno));
  }
  return std::make_shared<OutputFile>(std::make_unique<FdStream>(out), "records");
}

struct LibraryCloser {
  void operator()(void* handle) const { dlclose(handle); }
};
using Library = std::unique_ptr<void, LibraryCloser>;

// The merged settings' community, which the simulated cabinet serves.
std::string RunCommunity(const Json::Value& settings) {
  const Json::Value& app = settings["appSetting"];
  if (!app.isObject() || !app.isMember("community") || app["community"].isNull()) {
    return kDefaultCommunity;
  }
  return app["community"].isString() ? app["community"].asString()
                                     : app["community"].toStyledString();
}

void WarnAboutUnreadKeys(const Json::Value& settings) {
  for (const std::string& warning : UnreadKeyWarnings(settings)) {
    std::cerr << "fchost: warning: " << warning << std::endl;
  }
  for (const std::string& warning : NumberSettingWarnings(settings)) {
    std::cerr << "fchost: warning: " << warning << std::endl;
  }
}

// The failure of a cycle in words, after the plug-in's own line.
void NameFailure(const std::string& address, const Verdict& verdict) {
  std::cerr << "fchost: " << address << ": " << verdict.word << ": " << verdict.cause
            << std::endl;
}

// The plug-in as a host loads it: get_providers, then the first provider.
std::shared_ptr<Provider> LoadProvider(const std::string& path, Library& library) {
  library.reset(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL));
  if (!library) throw Fatal(2, "cannot load plug-in " + path + ": " + dlerror());
  auto getProviders = reinterpret_cast<GetProvidersFn>(dlsym(library.get(), "get_providers"));
  if (getProviders == nullptr) throw Fatal(2, "plug-in " + path + " exports no get_providers");
  auto providers = getProviders();
  if (providers.empty() || !providers.front()) {
    throw Fatal(2, "plug-in " + path + " offers no provider");
  }
  return providers.front();
}

const char* SignalName(int signo) { return signo == SIGINT ? "SIGINT" : "SIGTERM"; }

// Runs the cycles; returns the signal that cut them short, or 0. The device
// may be destroyed on the way (a signal during a cycle, a refused port).
int RunPollMode(DeviceSlot& slot, const Options& options, SignalWatch& signals,
                PollRunner::BeforeCycle beforeCycle, PollRunner::AfterCycle afterCycle) {
  const auto interval = std::chrono::milliseconds(
      static_cast<long long>(options.intervalSeconds * 1000.0 + 0.5));
  PollRunner runner(slot, options.cycles, interval, std::move(beforeCycle),
                    std::move(afterCycle));
  const int signo = signals.Wait(std::nullopt, runner.DoneFd());
  if (signo != 0) {
    std::cerr << "fchost: " << SignalName(signo) << ", stopping" << std::endl;
    runner.Stop();
    // Destroying the device is what cuts a running cycle short; the slot
    // waits until the cycle is inside the device, never on a clock.
    slot.Destroy();
  }
  runner.Join();
  if (const auto error = runner.Error()) {
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      std::cerr << "fchost: RefreshStatus failed: " << OneLine(e.what()) << std::endl;
    } catch (...) {
      std::cerr << "fchost: RefreshStatus failed" << std::endl;
    }
  }
  return signo;
}

// Before each cycle after the first, the simulated cabinet's step lists move
// on (the first values are served from the start).
PollRunner::BeforeCycle ServeSimValues(sim::SnmpdAgent* cabinet, const Options& options) {
  if (cabinet == nullptr || options.simValues.empty()) return nullptr;
  return [cabinet, &options](long cycle) {
    if (cycle == 0) return true;
    try {
      sim::ServeCycle(*cabinet, options.simValues, cycle);
      return true;
    } catch (const std::exception& e) {
      std::cerr << "fchost: the simulated cabinet did not take the --sim-value values of cycle "
                << cycle + 1 << ": " << OneLine(e.what()) << std::endl;
      return false;
    }
  };
}

// Returns the signal that ended the run early, or 0; `otherFd` readable
// (the port refused) ends it early too.
int RunThreadMode(const Options& options, SignalWatch& signals, int otherFd) {
  const auto duration =
      std::chrono::milliseconds(static_cast<long long>(*options.threadSeconds * 1000.0 + 0.5));
  const int signo = signals.Wait(duration, otherFd);
  if (signo != 0) std::cerr << "fchost: " << SignalName(signo) << ", stopping" << std::endl;
  return signo;
}

// What fchost watches of the one cabinet of a run: the facts for naming
// its failures, and the endpoint whose requests and answers it sees.
struct WatchedPeer {
  CheckFacts facts;
  std::optional<Resolved> resolved;
  std::shared_ptr<EndpointWatch> watch;
};

WatchedPeer WatchPeer(const std::optional<PeerAddress>& peer, const Json::Value& settings) {
  WatchedPeer watched;
  watched.facts = SessionFacts(settings);
  if (!peer) return watched;
  watched.facts.host = peer->host;
  watched.facts.port = peer->port;
  watched.facts.stream = peer->stream;
  watched.resolved = Resolve(*peer);
  if (watched.resolved->ok()) {
    watched.watch = DatagramTap::Instance().Watch(
        reinterpret_cast<const sockaddr*>(&watched.resolved->address), watched.resolved->length);
  } else {
    watched.facts.unresolved = watched.resolved->error;
  }
  return watched;
}

// The settings, then the cache image if there is one; Fatal when the
// plug-in refuses either. In between the sink learns the signal names the
// device has read.
void PrepareDevice(DeviceSlot& slot, HostSink& sink, const Json::Value& settings,
                   const Options& options, const std::string& cacheImage) {
  bool accepted = false;
  try {
    slot.Call([&settings, &accepted](SMDSocketDevice& d) { accepted = d.InitSetting(settings); });
  } catch (const std::exception& e) {
    throw Fatal(2, "InitSetting failed: " + OneLine(e.what()));
  }
  // The plug-in has said why on standard error.
  if (!accepted) throw Fatal(2, "the plug-in refused the settings");
  uint32_t dataId = 0;
  std::string deviceType;
  slot.Call([&](SMDSocketDevice& d) {
    dataId = d.DataId();
    deviceType = d.DeviceType();
  });
  sink.Describe(settings, ReadSignalNames(settings, dataId, deviceType));
  if (!options.loadCacheFile) return;
  bool loaded = true;
  slot.Call([&](SMDSocketDevice& d) {
    loaded = d.LoadFromCache(reinterpret_cast<const unsigned char*>(cacheImage.data()),
                             static_cast<int>(cacheImage.size()));
  });
  if (!loaded) {
    throw Fatal(2, "the plug-in refused cache image " + *options.loadCacheFile + ": it has " +
                       std::to_string(cacheImage.size()) + " bytes, an image has " +
                       std::to_string(kRecordSize));
  }
}

void SaveCache(const std::string& path, const std::vector<unsigned char>& record) {
  if (record.empty()) {
    std::cerr << "fchost: no record was published, no cache image written" << std::endl;
    return;
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(record.data()),
            static_cast<std::streamsize>(record.size()));
  out.close();
  if (!out) std::cerr << "fchost: cannot write cache image " << path << std::endl;
}

// An eventfd that one thread raises and another polls.
class Flag {
 public:
  Flag() : fd_(::eventfd(0, EFD_CLOEXEC)) {}
  ~Flag() { ::close(fd_); }
  Flag(const Flag&) = delete;
  Flag& operator=(const Flag&) = delete;
  int fd() const { return fd_; }
  void Raise() const {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t wrote = ::write(fd_, &one, sizeof(one));
  }

 private:
  int fd_;
};

// A file the plug-in's lines go to while it lives, the process's
// descriptors 1 and 2 pointing there; what they wrote, at the end.
class CapturedLines {
 public:
  CapturedLines() {
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    std::FILE* file = std::tmpfile();
    if (file == nullptr) return;
    file_.reset(file);
    savedOut_ = ::dup(STDOUT_FILENO);
    savedErr_ = ::dup(STDERR_FILENO);
    ::dup2(::fileno(file), STDOUT_FILENO);
    ::dup2(::fileno(file), STDERR_FILENO);
  }
  ~CapturedLines() { Release(); }
  CapturedLines(const CapturedLines&) = delete;
  CapturedLines& operator=(const CapturedLines&) = delete;

  // Puts the descriptors back; the lines written meanwhile.
  std::string Release() {
    if (!file_) return "";
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    ::dup2(savedOut_, STDOUT_FILENO);
    ::dup2(savedErr_, STDERR_FILENO);
    ::close(savedOut_);
    ::close(savedErr_);
    std::string lines;
    std::rewind(file_.get());
    char buffer[4096];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof(buffer), file_.get())) > 0;) {
      lines.append(buffer, got);
    }
    file_.reset();
    return lines;
  }

 private:
  struct Closer {
    void operator()(std::FILE* file) const { std::fclose(file); }
  };
  std::unique_ptr<std::FILE, Closer> file_;
  int savedOut_ = -1;
  int savedErr_ = -1;
};

bool HasAppKey(const Json::Value& settings, const char* key) {
  const Json::Value& app = settings["appSetting"];
  return app.isObject() && app.isMember(key) && !app[key].isNull();
}

// The site check's time-out and retries: fchost's own unless the flags or
// the settings give them; and the words for the summary.
std::string CheckSession(Json::Value& settings, bool& defaults) {
  const bool timeoutGiven = HasAppKey(settings, "snmp_timeout_ms");
  const bool retriesGiven = HasAppKey(settings, "snmp_retries");
  Json::Value& app = settings["appSetting"];
  if (!timeoutGiven) app["snmp_timeout_ms"] = static_cast<Json::Int64>(kCheckTimeoutMs);
  if (!retriesGiven) app["snmp_retries"] = static_cast<Json::Int64>(kCheckRetries);
  const CheckFacts used = SessionFacts(settings);
  std::string note = "timeout " + std::to_string(used.timeoutMs) + " ms, retries " +
                     std::to_string(used.retries);
  defaults = !timeoutGiven || !retriesGiven;
  if (defaults) {
    note += " (fchost's defaults for a check; --timeout-ms " + std::to_string(kPluginTimeoutMs) +
            " --retries " + std::to_string(kPluginRetries) + " checks at the plug-in's own)";
  }
  return note;
}

int RunSiteCheck(const Options& options, const std::shared_ptr<Provider>& provider,
                 Json::Value settings, SignalWatch& signals) {
  const std::string& file = *options.targetsFile;
  std::vector<Target> targets;
  try {
    targets = ParseTargets(ReadWholeFile(file, "targets file"), file, EndpointWords);
  } catch (const TargetsError& e) {
    std::string lines = e.what();
    for (std::size_t at = 0; (at = lines.find('\n', at)) != std::string::npos; at += 8) {
      lines.insert(at + 1, "fchost: ");
    }
    throw Fatal(2, lines);
  }
  bool checkDefaults = false;
  const std::string sessionNote = CheckSession(settings, checkDefaults);
  // Settings the plug-in refuses are a usage error of the whole run, said
  // once rather than for every cabinet; its lines are shown only then, or
  // with --verbose.
  {
    CapturedLines captured;
    const Device trial(provider->create());
    bool accepted = false;
    std::string error;
    try {
      accepted = trial->InitSetting(settings);
    } catch (const std::exception& e) {
      error = "InitSetting failed: " + OneLine(e.what());
    }
    const std::string lines = captured.Release();
    if (!accepted || options.verbose) std::cerr << lines << std::flush;
    if (!error.empty()) throw Fatal(2, error);
    if (!accepted) throw Fatal(2, "the plug-in refused the settings");
  }
  SiteContext context;
  context.provider = provider;
  context.settings = settings;
  context.hostReports = options.hostReports;
  context.base = SessionFacts(settings);
  context.hello = ProbeHello(context.base.v3, RunCommunity(settings));
  context.records = OpenAppend(options.recordsFile, "records");
  context.cycles = options.cycles;
  context.interval = std::chrono::milliseconds(
      static_cast<long long>(options.intervalSeconds * 1000.0 + 0.5));
  SiteOutput output;
  output.format = options.json  ? SiteOutput::Format::kJson
                  : options.csv ? SiteOutput::Format::kCsv
                                : SiteOutput::Format::kTable;
  output.verbose = options.verbose;
  // Named from where fchost started, as the other files are.
  output.pluginLog = options.pluginLog;
  output.sessionNote = sessionNote;
  output.checkDefaults = checkDefaults;
  if (options.htmlFile) output.htmlFile = Absolute(*options.htmlFile);
  // Files are named from where fchost started; --workdir is the devices'.
  if (options.workdir && ::chdir(options.workdir->c_str()) != 0) {
    throw Fatal(2, "cannot enter --workdir " + *options.workdir + ": " + std::strerror(errno));
  }
  return RunSite(targets, context, options.parallel, output, signals);
}

// What the simulated cabinet needs from the run.
std::unique_ptr<sim::SnmpdAgent> StartCabinet(const Options& options,
                                              const Json::Value& settings) {
  const std::string community = RunCommunity(settings);
  try {
    return std::make_unique<sim::SnmpdAgent>(sim::CabinetVariablesWith(options.simValues),
                                             community);
  } catch (const std::invalid_argument& e) {
    throw Fatal(2, "the simulated cabinet cannot serve this run's community: " +
                       OneLine(e.what()));
  } catch (const std::exception& e) {
    throw Fatal(2, "cannot start the simulated cabinet: " + OneLine(e.what()));
  }
}

// One cabinet (or the simulated one): its cycles, or its own thread, with
// every failed cycle named; the exit status.
int RunOneCabinet(const Options& options, const std::shared_ptr<Provider>& provider,
                  const Json::Value& settings, SignalWatch& signals,
                  std::optional<PeerAddress> peer, const std::string& cacheImage,
                  const std::string& saveCachePath, const std::string& pluginPath) {
  HostSink::Outputs outputs;
  const bool recordsToStdout = options.recordsFile && *options.recordsFile == "-";
  outputs.records =
      recordsToStdout ? RecordsToStandardOutput() : OpenAppend(options.recordsFile, "records");
  outputs.table = !recordsToStdout;
  outputs.events = OpenAppend(options.eventsFile, "events");
  outputs.history = OpenAppend(options.historyFile, "history");

  const bool cycles = options.threadSeconds || options.cycles > 0;
  std::unique_ptr<sim::SnmpdAgent> cabinet;
  std::string address = options.address.value_or("");
  if (!options.address && cycles) {
    cabinet = StartCabinet(options, settings);
    address = cabinet->Address();
    peer = ParsePeer(address).address;
    std::cout << "fchost: simulated cabinet at " << address << " (snmpd pid " << cabinet->Pid()
              << ")" << std::endl;
  }
  if (options.workdir && ::chdir(options.workdir->c_str()) != 0) {
    throw Fatal(2, "cannot enter --workdir " + *options.workdir + ": " + std::strerror(errno));
  }

  WatchedPeer watched = WatchPeer(cycles ? peer : std::nullopt, settings);
  CheckFacts& facts = watched.facts;
  const std::shared_ptr<EndpointWatch>& watch = watched.watch;
  auto sink = std::make_shared<HostSink>(outputs, [watch] { return CycleFigures(watch.get()); });

  Device device(provider->create());
  auto* socket = dynamic_cast<SMDSocketDevice*>(device.get());
  if (socket == nullptr) throw Fatal(2, "plug-in " + pluginPath + " made no socket device");
  DeviceSlot slot(std::move(device), *socket);
  struct Unwatch {
    std::shared_ptr<EndpointWatch> watch;
    ~Unwatch() {
      if (!watch) return;
      watch->OnSend(nullptr);
      DatagramTap::Instance().Unwatch(watch);
    }
  } unwatch{watch};
  if (watch) watch->OnSend([&slot] { slot.MarkEntered(); });
  socket->SetDataId(options.dataId);
  socket->SetAddress(address);
  socket->SetBAOSettings(options.hostReports);
  socket->SetObserver(sink);
  PrepareDevice(slot, *sink, settings, options, cacheImage);

  // A datagram port that refuses ends the run at once rather than after
  // the time-outs; destroying the device cuts its walk short without a
  // line. A stream peer's refusal or unreachable address ends the device's
  // own connect as soon, with the plug-in's line, which a destroy would race.
  const Flag refused;
  std::optional<ProbeThread> probe;
  const std::string hello = ProbeHello(facts.v3, RunCommunity(settings));
  if (watched.resolved && watched.resolved->ok()) {
    probe.emplace(*watched.resolved, peer->stream, hello, [&slot, &refused, stream = peer->stream] {
      if (stream) return;
      slot.Destroy();
      refused.Raise();
    });
  }
  int signo = 0;
  std::atomic<bool> named{false};  // a failed cycle has been named
  if (options.threadSeconds) {
    signo = RunThreadMode(options, signals, refused.fd());
  } else {
    // Each failed cycle is named as it ends.
    auto afterCycle = [&, published = std::size_t{0}](long) mutable {
      const EndpointWatch::Seen seen = watch ? watch->TakeSeen() : EndpointWatch::Seen{};
      const std::size_t now = sink->Published();
      // A failed cycle's requests and time are no part of the next record's.
      if (now == published && watch) watch->TakeCycle();
      CheckFacts cycleFacts = facts;
      cycleFacts.seen = seen;
      if (now > published || slot.Destroying()) {
        // A record that is partial or came slowly is worth a word too.
        cycleFacts.published = now > published;
        published = now;
        const Verdict verdict = Judge(cycleFacts);
        if (cycleFacts.published && verdict.word != "ok") NameFailure(address, verdict);
        return;
      }
      // What the probe has learnt so far narrows the cause down.
      if (probe) {
        cycleFacts.probe = probe->Current();
        cycleFacts.probeError = probe->Error();
        if (peer->stream && cycleFacts.probe == PortProbe::Outcome::kPending) {
          cycleFacts.probe = PortProbe::Outcome::kNoHandshake;
        }
      }
      if (WantsRecheck(cycleFacts)) {
        cycleFacts.answersNow =
            AnswersNow(reinterpret_cast<const sockaddr*>(&watched.resolved->address),
                       watched.resolved->length, hello, RecheckWait(cycleFacts));
      }
      named = true;
      NameFailure(address, Judge(cycleFacts));
    };
    signo = RunPollMode(slot, options, signals, ServeSimValues(cabinet.get(), options),
                        cycles ? PollRunner::AfterCycle(afterCycle) : nullptr);
  }
  if (probe) {
    facts.probe = probe->Stop();
    facts.probeError = probe->Error();
  }
  const bool failedAtOnce = facts.probe == PortProbe::Outcome::kRefused ||
                            facts.probe == PortProbe::Outcome::kUnreachable;
  if (failedAtOnce && !named) NameFailure(address, Judge(facts));
  if (options.saveCacheFile) SaveCache(saveCachePath, sink->LastRecord());
  slot.Destroy();
  sink->Flush();
  if (options.threadSeconds && watch && sink->Published() == 0 && !failedAtOnce && signo == 0) {
    facts.seen = watch->Snapshot();
    NameFailure(address, Judge(facts));
  }
  cabinet.reset();

  if (signo != 0) return 128 + signo;
  if (!facts.unresolved.empty()) return 2;
  if (sink->Published() == 0) {
    std::cerr << "fchost: no record was published" << std::endl;
    return 1;
  }
  return 0;
}

int Run(const std::vector<std::string>& args) {
  Options options;
  try {
    options = ParseOptions(args);
  } catch (const UsageError& e) {
    throw Fatal(2, e.what());
  }
  if (options.help) {
    std::cout << UsageText();
    return 0;
  }
  // Everything named relative to where fchost started is settled before
  // --workdir changes the directory.
  const std::string pluginPath =
      options.plugin ? Absolute(*options.plugin) : DefaultPluginPath(ExecutableDir());
  if (options.version) return ShowVersions(pluginPath, std::cout, std::cerr);
  const Json::Value settings = LoadSettings(options);
  std::optional<PeerAddress> peer;
  if (options.address) {
    const PeerParse parsed = ParsePeer(*options.address);
    if (!parsed.address) throw Fatal(2, "--address " + *options.address + ": " + parsed.error);
    peer = parsed.address;
  }
  WarnAboutUnreadKeys(settings);
  std::string cacheImage;
  if (options.loadCacheFile) cacheImage = ReadWholeFile(*options.loadCacheFile, "cache image");
  const std::string saveCachePath = options.saveCacheFile ? Absolute(*options.saveCacheFile) : "";
  if (options.targetsFile) options.pluginLog = Absolute(options.pluginLog);

  SignalWatch signals;  // before any thread starts
  Library library;
  const std::shared_ptr<Provider> provider = LoadProvider(pluginPath, library);
  if (options.targetsFile) return RunSiteCheck(options, provider, settings, signals);

  return RunOneCabinet(options, provider, settings, signals, peer, cacheImage, saveCachePath,
                       pluginPath);
}

}  // namespace
}  // namespace fchost

int main(int argc, char** argv) {
  try {
    return fchost::Run(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const fchost::Fatal& e) {
    std::cerr << "fchost: " << e.what() << std::endl;
    return e.status();
  } catch (const std::exception& e) {
    std::cerr << "fchost: " << fchost::OneLine(e.what()) << std::endl;
    return 2;
  }
}
