// fchost: a monitoring host in one command. Loads the plug-in with dlopen,
// points one device at a cabinet (or at the simulated one), runs its cycles
// and shows every record the device publishes.

#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <json/reader.h>
#include <json/value.h>

#include "cycle_runner.h"
#include "fchost_options.h"
#include "host/provider.h"
#include "host/smd_socket_device.h"
#include "host_sink.h"
#include "model/bounded_file.h"
#include "plugin_location.h"
#include "record/feedercabinet_data.h"
#include "secrets_file.h"
#include "sim/cabinet_profile.h"
#include "sim/snmpd_agent.h"
#include "sim/value_overrides.h"
#include "version.h"

namespace fchost {
namespace {

// The size quoted when a cache image is refused: the record struct as it lies in memory, padding
// included.
constexpr std::size_t kRecordSize = sizeof(feedercabinet_Data_t);
// Counted from the start of a device call, the time RunPollMode lets it have to get inside the
// device before destroying the device.
constexpr auto kCallEntryGrace = std::chrono::milliseconds(100);

// Ends the run with `status` (1 or 2) after one line on the standard error.
class Fatal : public std::runtime_error {
 public:
  // The message goes without the "fchost: " prefix, which main adds.
  Fatal(int status, const std::string& message) : std::runtime_error(message), status_(status) {}
  int status() const { return status_; }

 private:
  int status_;
};

// Trailing newlines and blanks go first so that no empty part is left at the end: "a\nb\n" becomes
// "a | b".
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

// Builds the settings in layers, later ones replacing equal keys: the settings file, the secrets
// file, then the flags. A community given in all three ends up as the flag's.
Json::Value LoadSettings(const Options& options) {
  Json::Value settings(Json::objectValue);
  if (options.settingsFile) {
    const std::string text = ReadWholeFile(*options.settingsFile, "settings file");
    Json::CharReaderBuilder builder;
    // Text after the JSON value is an error instead of being ignored.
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
  // Indexing by name adds a null member when the key is absent. Null is let through because the
  // first assignment below turns it into an object; a string or a number could not take keys.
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
    // Copies whatever keys the secrets file holds, so it can replace ordinary settings too.
    for (const std::string& key : secrets.getMemberNames()) app[key] = secrets[key];
  }
  if (options.community) app["community"] = *options.community;
  if (options.timeoutMs) app["snmp_timeout_ms"] = static_cast<Json::Int64>(*options.timeoutMs);
  if (options.retries) app["snmp_retries"] = static_cast<Json::Int64>(*options.retries);
  if (options.signalValues) app["signal_values"] = 1;
  // The flags choose the mode.
  app["use_thread"] = options.threadSeconds ? 1 : 0;
  return settings;
}

// On Linux /proc/self/exe links to the running binary, however it was started. If the link cannot
// be read, the current directory stands in.
std::string ExecutableDir() {
  std::error_code error;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::string(".") : self.parent_path().string();
}

// Ties the path to the directory current at the call, so it must be called before chdir. It also
// gives a bare file name a slash, without which dlopen would search the library path.
std::string Absolute(const std::string& path) {
  std::error_code error;
  const auto absolute = std::filesystem::absolute(path, error);
  return error ? path : absolute.string();
}

// A flag not given yields a null stream. Append mode keeps what earlier runs wrote.
std::unique_ptr<std::ofstream> OpenAppend(const std::optional<std::string>& path,
                                          const char* what) {
  if (!path) return nullptr;
  auto file = std::make_unique<std::ofstream>(*path, std::ios::binary | std::ios::app);
  if (!*file) {
    throw Fatal(2, std::string("cannot open ") + what + " file " + *path + ": " +
                       std::strerror(errno));
  }
  return file;
}

struct LibraryCloser {
  void operator()(void* handle) const { dlclose(handle); }
};
using Library = std::unique_ptr<void, LibraryCloser>;

struct DeviceDeleter {
  void operator()(VDeviceInterface* device) const { delete device; }
};
using Device = std::unique_ptr<VDeviceInterface, DeviceDeleter>;

// The plug-in as a host loads it: get_providers, then the first provider.
std::shared_ptr<Provider> LoadProvider(const std::string& path, Library& library) {
  // RTLD_NOW resolves undefined symbols at load, so a missing function fails here with a message
  // and not in the middle of a cycle. The caller owns the handle, because the provider's code
  // lives in the library and must not outlast it.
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

// Whatever is not SIGINT reads as SIGTERM, so watching a further signal needs a case here.
const char* SignalName(int signo) { return signo == SIGINT ? "SIGINT" : "SIGTERM"; }

// Runs the cycles; returns the signal that cut them short, or 0. The device
// may be destroyed on the way (a signal during a cycle).
int RunPollMode(Device& device, SMDSocketDevice& socket, const Options& options,
                SignalWatch& signals, PollRunner::BeforeCycle beforeCycle) {
  // Adding 0.5 before the cut rounds to the nearest millisecond: 0.0006 s gives 1 ms, 0.0004 s
  // gives 0.
  const auto interval = std::chrono::milliseconds(
      static_cast<long long>(options.intervalSeconds * 1000.0 + 0.5));
  PollRunner runner(socket, options.cycles, interval, std::move(beforeCycle));
  // No time limit: the wait ends with a signal, or with 0 once the runner is done.
  const int signo = signals.Wait(std::nullopt, runner.DoneFd());
  if (signo != 0) {
    std::cerr << "fchost: " << SignalName(signo) << ", stopping" << std::endl;
    // Only the device's destructor cuts a running cycle short, and it waits
    // for that cycle to end. It cannot wait for a call that has not reached
    // the device yet: give a call that has only just begun time to get
    // there.
    if (const auto callStart = runner.Stop()) {
      // Returns at once when the grace is over: a call begun 30 ms ago gets 70 ms more, one begun
      // 5 s ago none. After the reset `socket` refers to a destroyed object, so nothing below may
      // use it.
      std::this_thread::sleep_until(*callStart + kCallEntryGrace);
      device.reset();
    }
  }
  runner.Join();
  // Read after Join, when the cycles are over. A failure is printed but not returned, since Run
  // takes the exit status from the number of published records.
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
  // Borrows the cabinet and the options. Both belong to Run and outlive the runner, which
  // RunPollMode joins before it returns.
  return [cabinet, &options](long cycle) {
    // Cycles count from 0 here and from 1 in the message below: the second cycle arrives as 1 and
    // is reported as 2.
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

// Makes no call on the device; it just waits until the time is up, which gives 0, or a signal
// arrives.
int RunThreadMode(const Options& options, SignalWatch& signals) {
  const auto duration =
      std::chrono::milliseconds(static_cast<long long>(*options.threadSeconds * 1000.0 + 0.5));
  const int signo = signals.Wait(duration);
  if (signo != 0) std::cerr << "fchost: " << SignalName(signo) << ", stopping" << std::endl;
  return signo;
}

// Sets up in stages that throw Fatal on failure, runs one of the two modes, then tears down. A run
// cut short by a signal takes the same way out, so its cache image is still written.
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
  // Stands before the settings are loaded, so a bad settings file does not stop --version.
  if (options.version) return ShowVersions(pluginPath, std::cout, std::cerr);
  const Json::Value settings = LoadSettings(options);
  std::string cacheImage;
  // Read now but handed over only after InitSetting, so an unreadable file ends the run before the
  // plug-in is loaded.
  if (options.loadCacheFile) cacheImage = ReadWholeFile(*options.loadCacheFile, "cache image");
  const std::string saveCachePath = options.saveCacheFile ? Absolute(*options.saveCacheFile) : "";
  auto sink = std::make_shared<HostSink>(OpenAppend(options.recordsFile, "records"),
                                         OpenAppend(options.eventsFile, "events"),
                                         OpenAppend(options.historyFile, "history"));

  SignalWatch signals;  // before any thread starts
  // Locals are destroyed in reverse order. Declared before the provider and the device, the
  // library is closed after both are gone, while their destructors still have code to run.
  Library library;
  const std::shared_ptr<Provider> provider = LoadProvider(pluginPath, library);

  // With zero cycles and no thread mode no cabinet is started, and the address stays empty unless
  // a flag gives one.
  const bool cycles = options.threadSeconds || options.cycles > 0;
  std::unique_ptr<sim::SnmpdAgent> cabinet;
  std::string address = options.address.value_or("");
  if (!options.address && cycles) {
    try {
      cabinet = std::make_unique<sim::SnmpdAgent>(sim::CabinetVariablesWith(options.simValues));
    } catch (const std::exception& e) {
      throw Fatal(2, "cannot start the simulated cabinet: " + OneLine(e.what()));
    }
    address = cabinet->Address();
    std::cout << "fchost: simulated cabinet at " << address << " (snmpd pid " << cabinet->Pid()
              << ")" << std::endl;
  }
  // By now the named files are read, opened or made absolute. The device is created afterwards, so
  // relative names it uses resolve in the new directory.
  if (options.workdir && ::chdir(options.workdir->c_str()) != 0) {
    throw Fatal(2, "cannot enter --workdir " + *options.workdir + ": " + std::strerror(errno));
  }

  Device device(provider->create());
  // A second view of the object that `device` owns; the cast gives null when it is of another
  // type.
  auto* socket = dynamic_cast<SMDSocketDevice*>(device.get());
  if (socket == nullptr) throw Fatal(2, "plug-in " + pluginPath + " made no socket device");
  // Id, address, report settings and observer are set before InitSetting, so the device has them
  // whatever it starts there.
  socket->SetDataId(options.dataId);
  socket->SetAddress(address);
  socket->SetBAOSettings(options.hostReports);
  socket->SetObserver(sink);
  bool accepted = false;
  try {
    accepted = device->InitSetting(settings);
  } catch (const std::exception& e) {
    throw Fatal(2, "InitSetting failed: " + OneLine(e.what()));
  }
  // The plug-in has said why on standard error.
  if (!accepted) throw Fatal(2, "the plug-in refused the settings");
  if (options.loadCacheFile &&
      !device->LoadFromCache(reinterpret_cast<const unsigned char*>(cacheImage.data()),
                             static_cast<int>(cacheImage.size()))) {
    throw Fatal(2, "the plug-in refused cache image " + *options.loadCacheFile + ": it has " +
                       std::to_string(cacheImage.size()) + " bytes, an image has " +
                       std::to_string(kRecordSize));
  }

  // Thread mode wins when both are asked for; the number of cycles is then not used.
  if (options.threadSeconds) {
    RunThreadMode(options, signals);
  } else {
    RunPollMode(device, *socket, options, signals, ServeSimValues(cabinet.get(), options));
  }
  const std::vector<unsigned char> record = sink->LastRecord();
  // Without a record the file is not opened, so an image from an earlier run is not truncated.
  if (options.saveCacheFile && record.empty()) {
    std::cerr << "fchost: no record was published, no cache image written" << std::endl;
  } else if (options.saveCacheFile) {
    std::ofstream out(saveCachePath, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(record.data()),
              static_cast<std::streamsize>(record.size()));
    // Closing flushes the buffer, so a full disk shows in the stream state tested next.
    out.close();
    if (!out) std::cerr << "fchost: cannot write cache image " << saveCachePath << std::endl;
  }
  // The device goes before the cabinet it polls. After a signal it may be gone already, and the
  // reset then does nothing.
  device.reset();
  cabinet.reset();

  // Counted after the device is gone, so a record published during its shutdown is included. One
  // record is enough for status 0, even if a later cycle failed.
  const std::size_t published = sink->Published();
  if (published == 0) {
    std::cerr << "fchost: no record was published" << std::endl;
    return 1;
  }
  return 0;
}

}  // namespace
}  // namespace fchost

int main(int argc, char** argv) {
  try {
    return fchost::Run(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const fchost::Fatal& e) {
    // Fatal is itself a std::exception, so this handler must come first; the general one would end
    // with 2 whatever status was asked for.
    std::cerr << "fchost: " << e.what() << std::endl;
    return e.status();
  } catch (const std::exception& e) {
    std::cerr << "fchost: " << fchost::OneLine(e.what()) << std::endl;
    return 2;
  }
}
