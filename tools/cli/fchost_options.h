#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/smd_vdevice.h"
#include "sim/value_overrides.h"

namespace fchost {

// What the command line asks for. Paths are as given (relative to the
// directory fchost was started in).
struct Options {
  std::optional<std::string> address;  // none: run the simulated cabinet
  std::optional<std::string> community;
  uint32_t dataId = 1;
  bool dataIdGiven = false;  // a site check takes its data ids from the targets file
  std::optional<long> timeoutMs;
  std::optional<long> retries;
  std::optional<std::string> settingsFile;
  std::optional<std::string> secretsFile;
  std::optional<std::string> workdir;
  long cycles = 1;  // with targetsFile: each cabinet's
  double intervalSeconds = 5.0;
  std::optional<double> threadSeconds;  // set: thread mode
  std::optional<std::string> recordsFile;
  std::optional<std::string> eventsFile;
  std::optional<std::string> historyFile;
  std::optional<std::string> loadCacheFile;
  std::optional<std::string> saveCacheFile;
  std::optional<std::string> plugin;  // none: beside fchost, else the installed one
  bool signalValues = false;          // appSetting.signal_values 1
  std::map<std::string, SMDVDevice::BAOSetting> hostReports;  // the host's baoSettings_
  std::vector<sim::FieldOverride> simValues;  // one per field, in flag order
  // The site check: one cabinet per line of the file, `parallel` at a time.
  std::optional<std::string> targetsFile;
  long parallel = 64;
  bool parallelGiven = false;
  bool json = false;  // one JSON object per cabinet instead of a table line
  bool csv = false;   // one CSV row per cabinet, the columns of the JSON
  std::optional<std::string> htmlFile;  // the site's page for a person
  bool verbose = false;  // the plug-in's lines to the standard error, not the log
  std::string pluginLog = "fchost-plugin.log";
  bool pluginLogGiven = false;
  // Session settings that otherwise need a settings file; merged into
  // appSetting like --community. Passphrases stay in --secrets.
  std::optional<std::string> snmpVersion;
  std::optional<std::string> user;
  std::optional<std::string> level;
  std::optional<std::string> authProtocol;
  std::optional<std::string> privProtocol;
  std::optional<std::string> context;
  std::optional<long> nonRepeaters;
  std::optional<long> maxRepetitions;
  bool help = false;
  bool version = false;
};

// A flag that cannot be used; what() is the one-line reason.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Parses "--flag VALUE" and "--flag=VALUE" forms. Pure; throws UsageError.
Options ParseOptions(const std::vector<std::string>& args);

// fchost's own time-out and retries for a site check, where neither the
// flags nor the settings give them.
constexpr long kCheckTimeoutMs = 1000;
constexpr long kCheckRetries = 1;
// The plug-in's own.
constexpr long kPluginTimeoutMs = 10000;
constexpr long kPluginRetries = 1;

// The --help text.
std::string UsageText();

}  // namespace fchost
