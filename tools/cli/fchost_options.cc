/*
 * Turns the command-line arguments into one filled Options, or throws UsageError when they cannot
 * be used. ParseOptions walks the arguments in order, handles the flags without a value itself and
 * hands the others to the table from Setters, whose entries check the text before they store it. A
 * single value is thus checked while reading, but flags are checked against each other only after
 * the last argument, so a conflict is found whichever flag came first. File names and addresses
 * are kept as text here, without opening or resolving them. UsageText repeats the flags and their
 * ranges in words and has to be kept in step with the table by hand.
 */
#include "cli/fchost_options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <map>

#include "cli/host_report_flag.h"
#include "cli/sim_value_flag.h"

namespace fchost {
namespace {

// Reads a decimal number that must fill the whole text and lie between min and max, both included.
// "12x" stops at the x and "1.5" at the point, so both are refused. strtol skips leading blanks
// and takes a sign, so " +5" gives 5; a caller that wants digits alone must test for that first,
// as --data-id does.
long WholeNumber(const std::string& flag, const std::string& text, long min, long max) {
  // strtol sets errno on overflow but does not clear it on success, so an ERANGE left by an
  // earlier call would refuse a good number.
  errno = 0;
  char* end = nullptr;
  const long value = std::strtol(text.c_str(), &end, 10);
  // Empty text needs its own test: end then points at the terminating zero and value is 0, which
  // would pass wherever min is 0. On overflow strtol returns the nearest limit of long, and the
  // ERANGE test refuses that even if the caller's bounds reach so far.
  if (text.empty() || *end != '\0' || errno == ERANGE || value < min || value > max) {
    throw UsageError(flag + " wants a whole number from " + std::to_string(min) + " to " +
                     std::to_string(max) + ", not '" + text + "'");
  }
  return value;
}

// Reads a number of seconds, fractions included, that must fill the whole text. zeroAllowed
// decides the lower bound: a pause of 0 makes sense for --interval, a run of 0 does not for
// --thread.
double Seconds(const std::string& flag, const std::string& text, bool zeroAllowed) {
  errno = 0;
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  // strtod also accepts "inf" and "nan", hence the isfinite test. The upper bound is 365 days, 365
  // * 24 * 3600 = 31536000 seconds, the figure UsageText gives for --interval and --thread.
  const bool ok = !text.empty() && *end == '\0' && errno != ERANGE && std::isfinite(value) &&
                  (zeroAllowed ? value >= 0 : value > 0) && value <= 365.0 * 24 * 3600;
  if (!ok) {
    throw UsageError(flag + " wants a number of seconds" + (zeroAllowed ? "" : " above 0") +
                     ", not '" + text + "'");
  }
  return value;
}

// Refuses only an empty name, which "--html=" would give. Whether the file exists or can be read
// is not tested here, and "-" passes, which --records relies on for standard output.
std::string Path(const std::string& flag, const std::string& text) {
  if (text.empty()) throw UsageError(flag + " wants a file name");
  return text;
}

using Setter = std::function<void(Options&, const std::string& flag, const std::string& value)>;

// Maps each flag that takes a value to the function that checks and stores it. The table is built
// on the first call and shared afterwards, so the returned reference stays valid between calls. A
// setter is given the flag's name for its error messages. Most setters simply assign, so when a
// flag is repeated the last value wins; --host-report and --sim-value collect several. A new flag
// with a value needs an entry here and a line in UsageText.
const std::map<std::string, Setter>& Setters() {
  static const std::map<std::string, Setter> setters = {
      {"--address", [](Options& o, const std::string& f, const std::string& v) {
         // Only an empty peer is refused; the transport and port are not examined at this point.
         if (v.empty()) throw UsageError(f + " wants a peer such as 192.0.2.10");
         o.address = v;
       }},
      {"--community", [](Options& o, const std::string&, const std::string& v) { o.community = v; }},
      {"--data-id", [](Options& o, const std::string& f, const std::string& v) {
         // WholeNumber alone would let " 7", "+7" and "-0" through, so anything but digits is
         // refused first. Empty text passes this test, as it holds no wrong character, and is
         // refused by WholeNumber below.
         if (v.find_first_not_of("0123456789") != std::string::npos) {
           throw UsageError(f + " wants a whole number from 0 to 4294967295, not '" + v + "'");
         }
         o.dataId = static_cast<uint32_t>(WholeNumber(f, v, 0, 4294967295L));
         // Records that the flag was given, whatever its value, so that CheckSiteFlags can refuse
         // it with --targets even when the number equals the default.
         o.dataIdGiven = true;
       }},
      {"--timeout-ms", [](Options& o, const std::string& f, const std::string& v) {
         // The upper bound is one day in milliseconds: 24 * 3600 * 1000 = 86400000.
         o.timeoutMs = WholeNumber(f, v, 1, 24L * 3600 * 1000);
       }},
      {"--retries", [](Options& o, const std::string& f, const std::string& v) {
         o.retries = WholeNumber(f, v, 0, 100);
       }},
      {"--settings", [](Options& o, const std::string& f, const std::string& v) {
         o.settingsFile = Path(f, v);
       }},
      {"--secrets", [](Options& o, const std::string& f, const std::string& v) {
         o.secretsFile = Path(f, v);
       }},
      {"--workdir", [](Options& o, const std::string& f, const std::string& v) {
         o.workdir = Path(f, v);
       }},
      {"--cycles", [](Options& o, const std::string& f, const std::string& v) {
         // Zero is accepted here because a single run allows it. CheckSiteFlags refuses it for a
         // site check, which cannot be decided yet since --targets may still follow.
         o.cycles = WholeNumber(f, v, 0, 1000000);
       }},
      {"--interval", [](Options& o, const std::string& f, const std::string& v) {
         o.intervalSeconds = Seconds(f, v, true);
       }},
      {"--thread", [](Options& o, const std::string& f, const std::string& v) {
         o.threadSeconds = Seconds(f, v, false);
       }},
      {"--records", [](Options& o, const std::string& f, const std::string& v) {
         o.recordsFile = Path(f, v);
       }},
      {"--events", [](Options& o, const std::string& f, const std::string& v) {
         o.eventsFile = Path(f, v);
       }},
      {"--history", [](Options& o, const std::string& f, const std::string& v) {
         o.historyFile = Path(f, v);
       }},
      {"--load-cache", [](Options& o, const std::string& f, const std::string& v) {
         o.loadCacheFile = Path(f, v);
       }},
      {"--save-cache", [](Options& o, const std::string& f, const std::string& v) {
         o.saveCacheFile = Path(f, v);
       }},
      {"--plugin", [](Options& o, const std::string& f, const std::string& v) {
         o.plugin = Path(f, v);
       }},
      {"--targets", [](Options& o, const std::string& f, const std::string& v) {
         o.targetsFile = Path(f, v);
       }},
      {"--html", [](Options& o, const std::string& f, const std::string& v) {
         o.htmlFile = Path(f, v);
       }},
      {"--parallel", [](Options& o, const std::string& f, const std::string& v) {
         o.parallel = WholeNumber(f, v, 1, 1024);
         // Kept apart from the number so that CheckSiteFlags can tell an explicit --parallel from
         // the default.
         o.parallelGiven = true;
       }},
      {"--plugin-log", [](Options& o, const std::string& f, const std::string& v) {
         o.pluginLog = Path(f, v);
         o.pluginLogGiven = true;
       }},
      {"--snmp-version", [](Options& o, const std::string& f, const std::string& v) {
         // The version stays text, since "2c" is no number. The match is exact, so "v3" or "2C" is
         // refused.
         if (v != "2c" && v != "3") throw UsageError(f + " wants 2c or 3, not '" + v + "'");
         o.snmpVersion = v;
       }},
      {"--user", [](Options& o, const std::string& f, const std::string& v) {
         if (v.empty()) throw UsageError(f + " wants an SNMPv3 user name");
         o.user = v;
       }},
      {"--level", [](Options& o, const std::string& f, const std::string& v) {
         // The three names are matched with their exact capitals; "authpriv" is refused.
         if (v != "noAuthNoPriv" && v != "authNoPriv" && v != "authPriv") {
           throw UsageError(f + " wants noAuthNoPriv, authNoPriv or authPriv, not '" + v + "'");
         }
         o.level = v;
       }},
      {"--auth-protocol", [](Options& o, const std::string& f, const std::string& v) {
         // Any text that is not empty is stored, so a misspelt protocol name is not noticed at
         // this stage.
         if (v.empty()) throw UsageError(f + " wants a protocol such as SHA-256");
         o.authProtocol = v;
       }},
      {"--priv-protocol", [](Options& o, const std::string& f, const std::string& v) {
         if (v.empty()) throw UsageError(f + " wants a protocol such as AES");
         o.privProtocol = v;
       }},
      {"--context", [](Options& o, const std::string&, const std::string& v) { o.context = v; }},
      {"--non-repeaters", [](Options& o, const std::string& f, const std::string& v) {
         o.nonRepeaters = WholeNumber(f, v, 0, 1);
       }},
      {"--max-repetitions", [](Options& o, const std::string& f, const std::string& v) {
         o.maxRepetitions = WholeNumber(f, v, 1, 2147483647L);
       }},
      {"--host-report", [](Options& o, const std::string& f, const std::string& v) {
         auto report = ParseHostReport(f, v);
         // Assigning through the key replaces the whole earlier entry. Criteria from two
         // --host-report flags for the same id are not merged; they have to stand together in one
         // flag.
         o.hostReports[report.first] = report.second;
       }},
      {"--sim-value", [](Options& o, const std::string& f, const std::string& v) {
         sim::FieldOverride value = ParseSimValue(f, v);
         // A field given again takes the later values.
         for (sim::FieldOverride& known : o.simValues) {
           // Compares the field itself, not its name, so this relies on ParseSimValue giving the
           // same field for the same name. The replaced entry keeps its place in the list, and the
           // list holds at most one entry per field.
           if (known.field == value.field) {
             known = value;
             return;
           }
         }
         o.simValues.push_back(value);
       }},
  };
  return setters;
}

// Values change between the cycles fchost drives, on the cabinet it runs.
void CheckSimValues(const Options& options) {
  if (options.simValues.empty()) return;
  if (options.address) {
    throw UsageError("--sim-value sets what the simulated cabinet serves; it cannot go with "
                     "--address");
  }
  for (const sim::FieldOverride& value : options.simValues) {
    // A single value is fine in thread mode because nothing has to change during the run. Two or
    // more, as in FIELD=1,2, need a cycle that fchost itself starts to know when to switch.
    if (options.threadSeconds && value.values.size() > 1) {
      throw UsageError(std::string("--sim-value ") + value.field->name +
                       ": one value per cycle needs poll mode (--cycles); --thread keeps the "
                       "device's own schedule");
    }
  }
}

// The site check runs each cabinet's cycles in poll mode and shows
// verdicts, not records.
void CheckSiteFlags(const Options& options, bool threadMode) {
  if (!options.targetsFile) {
    // Without --targets, the first site-only flag in the order of this chain is named, not the
    // first on the command line: "--parallel 8 --csv" complains about --csv. The *Given members
    // are tested where the value alone could not show that the flag was used.
    const char* siteOnly = options.json             ? "--json"
                           : options.csv            ? "--csv"
                           : options.verbose        ? "--verbose"
                           : options.pluginLogGiven ? "--plugin-log"
                           : options.htmlFile       ? "--html"
                           : options.parallelGiven  ? "--parallel"
                                                    : nullptr;
    if (siteOnly != nullptr) {
      throw UsageError(std::string(siteOnly) + " is for the site check (--targets)");
    }
    // The remaining checks concern a site check only, so a single run ends here.
    return;
  }
  if (options.json && options.csv) throw UsageError("--json and --csv: choose one");
  if (options.verbose && options.pluginLogGiven) {
    throw UsageError("--verbose sends the plug-in's lines to the standard error; --plugin-log "
                     "cannot go with it");
  }
  if (options.dataIdGiven) {
    throw UsageError("--data-id is the data id of one cabinet; in a site check each cabinet has "
                     "its own, data_id=N on its line of the targets file, else the line's number");
  }
  // Only "-" clashes, because records and the verdict lines would mix on standard output. Records
  // going to a named file are allowed in a site check.
  if (options.recordsFile && *options.recordsFile == "-") {
    throw UsageError("--records - cannot go with --targets, whose lines take the standard "
                     "output; name a file");
  }
  // With no cycle a cabinet would never be read, so there would be no verdict to show for it.
  if (options.cycles == 0) {
    throw UsageError("--targets checks every cabinet in at least one cycle; --cycles 0 cannot go "
                     "with it");
  }
  // These flags describe one device or one run, while a site check makes a device per cabinet. As
  // above, only the first match in this order is reported. A new flag that makes sense for a
  // single device only belongs in this chain, or it would be accepted with --targets without
  // complaint.
  const char* conflict = options.address       ? "--address"
                         : threadMode          ? "--thread"
                         : options.eventsFile  ? "--events"
                         : options.historyFile ? "--history"
                         : options.loadCacheFile ? "--load-cache"
                         : options.saveCacheFile ? "--save-cache"
                         : !options.simValues.empty() ? "--sim-value"
                                                      : nullptr;
  if (conflict != nullptr) {
    throw UsageError(std::string("--targets checks every cabinet of its file with a device of "
                                 "its own; ") + conflict + " cannot go with it");
  }
}

}  // namespace

// Expects the arguments without the program's name, since the first element is already read as a
// flag. Accepts both "--flag value" and "--flag=value". A UsageError from a setter or a check
// passes straight to the caller, who therefore never receives a partly filled Options.
Options ParseOptions(const std::vector<std::string>& args) {
  Options options;
  // Remembers that --cycles or --interval was given, even with its default value, for the check
  // against --thread after the loop.
  bool pollFlags = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string flag = args[i];
    // Being optional keeps "no value yet" apart from an empty one: "--community=" stores empty
    // text, whereas "--community" alone takes the next argument.
    std::optional<std::string> value;
    // Splits at the first '=' only, so later ones stay in the value: "--host-report=12=abs:5"
    // gives the flag "--host-report" and the value "12=abs:5". Arguments that do not begin with
    // "--" are not split.
    if (const auto eq = flag.find('='); flag.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = flag.substr(eq + 1);
      // Has to follow the copy above, because it cuts the value off the flag's text.
      flag.resize(eq);
    }
    // Help does not end the parsing: later arguments and the checks after the loop still apply, so
    // "--help --bogus" throws.
    if (flag == "--help" || flag == "-h") {
      if (value) throw UsageError("--help takes no value");
      options.help = true;
      continue;
    }
    if (flag == "--signal-values") {
      if (value) throw UsageError("--signal-values takes no value");
      options.signalValues = true;
      continue;
    }
    // The three switches share one branch; the conditional below picks the member itself, not a
    // copy, so the assignment lands in options.
    if (flag == "--json" || flag == "--csv" || flag == "--verbose") {
      if (value) throw UsageError(flag + " takes no value");
      (flag == "--json" ? options.json : flag == "--csv" ? options.csv : options.verbose) = true;
      continue;
    }
    // Tested before the table so that the user learns where passphrases belong instead of seeing
    // "unknown flag". The message names only the flag, so a passphrase written after '=' is not
    // repeated in the error output.
    if (flag == "--auth-passphrase" || flag == "--priv-passphrase") {
      throw UsageError(flag + ": passphrases are read from --secrets only (a file only you can "
                              "read), never from the command line");
    }
    if (flag == "--version") {
      if (value) throw UsageError("--version takes no value");
      options.version = true;
      continue;
    }
    // Every flag without a value has left the loop body by now, so whatever is found in the table
    // needs one.
    const auto setter = Setters().find(flag);
    if (setter == Setters().end()) {
      throw UsageError("unknown flag '" + flag + "' (see --help)");
    }
    // The next argument is taken whatever it begins with, so "--interval -1" reaches Seconds and
    // is refused there as a number. Advancing i keeps the value from being read again as a flag.
    if (!value) {
      if (i + 1 >= args.size()) throw UsageError(flag + " needs a value (see --help)");
      value = args[++i];
    }
    setter->second(options, flag, *value);
    if (flag == "--cycles" || flag == "--interval") pollFlags = true;
  }
  // Tests whether --thread was given, not how long it runs. It stands after the loop because
  // either flag may come first.
  if (options.threadSeconds && pollFlags) {
    throw UsageError("--thread runs the device's own thread; --cycles and --interval are for "
                     "poll mode");
  }
  // Runs before the site check, so its message wins when both would object, as with --sim-value,
  // --address and --targets together.
  CheckSimValues(options);
  CheckSiteFlags(options, options.threadSeconds.has_value());
  return options;
}

// Returns the help text as one raw string, printed with the line breaks and indentation it has
// here. The ranges in it are typed by hand and have to match the bounds passed to WholeNumber and
// Seconds above. The text must not contain a closing parenthesis directly followed by a double
// quote, which would end the string.
std::string UsageText() {
  return R"(usage: fchost [flags]

Loads the feedercabinet plug-in like a monitoring host does, points one
device at a cabinet and shows every record it publishes. Without --address
it reads a simulated cabinet (net-snmp's snmpd on a free loopback port,
serving the run's community). With --targets it checks a whole site: a
verdict and its cause for every cabinet.

  --address PEER        the cabinet, in net-snmp peer syntax
                        (192.0.2.10, udp:127.0.0.1:16161, tcp:HOST:PORT,
                        udp6:[::1]:161; transports udp, tcp, udp6, tcp6,
                        ipv6; port 1 to 65535, default 161)
  --community TEXT      SNMP community (appSetting.community; default
                        Vantor57); every user of the machine sees it in the
                        process list: prefer --secrets
  --data-id N           the device's data id, 0 to 4294967295 (default 1;
                        not with --targets, where a line's data_id=N or
                        else its number is its cabinet's)
  --timeout-ms N        SNMP timeout per attempt, 1 to 86400000
                        (appSetting.snmp_timeout_ms; default: the plug-in's
                        10000, in a site check fchost's 1000)
  --retries N           SNMP retries, 0 to 100 (appSetting.snmp_retries;
                        default 1)
  --settings FILE       JSON settings object for InitSetting; the flags
                        above are merged into its appSetting and win
  --secrets FILE        JSON object merged into appSetting after the
                        settings file, before the flags: the community and
                        the SNMPv3 passphrases (snmp_auth_passphrase,
                        snmp_priv_passphrase) off the command line; refused
                        unless only its owner can read it (chmod 600)
  --workdir DIR         directory in which ./ini/ is searched (default: the
                        current one)
  --cycles N            poll mode: N RefreshStatus calls, 0 to 1000000
                        (default 1); with --targets each cabinet's, 1 or
                        more
  --interval SECONDS    poll mode: pause between cycles, 0 to 31536000
                        (default 5); with --targets between one cycle's
                        end and the next one's start, for each cabinet
  --thread SECONDS      thread mode (use_thread 1) for SECONDS, above 0 and
                        at most 31536000, then the device is destroyed
  --targets FILE        the site check: every cabinet of FILE (an address a
                        line, optionally a name, FIELD=TEXT expectations
                        of the record's texts and data_id=N after it; #
                        comments), with a device of its own for its
                        --cycles (default 1); one line per cabinet as its
                        last cycle ends, then the failures grouped by
                        cause and a summary
  --parallel N          the site check: cabinets at a time (each keeps its
                        device for all its cycles), 1 to 1024 (default 64)
  --json                the site check: one JSON object per cabinet, then
                        a summary object
  --csv                 the site check: a CSV header, then one row per
                        cabinet, the columns of --json, then a summary row
  --html FILE           the site check: one self-contained page for a
                        person at the end: a bar of verdicts, the failures
                        by cause, a sortable, filterable table of the
                        cabinets and a plot of each one's cycle times
  --plugin-log FILE     the site check: where the plug-in's own lines go
                        (default fchost-plugin.log, emptied first)
  --verbose             the site check: the plug-in's own lines to the
                        standard error, not to --plugin-log
  --snmp-version V      appSetting.snmp_version: 2c (default) or 3
  --user NAME           appSetting.snmp_user, the SNMPv3 user (implies 3)
  --level LEVEL         appSetting.snmp_security_level: noAuthNoPriv,
                        authNoPriv or authPriv (default)
  --auth-protocol P     appSetting.snmp_auth_protocol (default SHA-256)
  --priv-protocol P     appSetting.snmp_priv_protocol (default AES)
  --context NAME        appSetting.snmp_context (default: none)
  --non-repeaters N     appSetting.snmp_non_repeaters: 1 one variable per
                        request (the default), 0 bulk requests
  --max-repetitions N   appSetting.snmp_max_repetitions (with 0 above), 1 to
                        2147483647 (default 100)
  --records FILE        append each published record as one JSON line
                        (- : to standard output, in place of the table;
                        not with --targets)
  --events FILE         append each host call as one JSON line
  --history FILE        append each history record as its raw 739 bytes
  --load-cache FILE     hand the 739-byte image in FILE to LoadFromCache
  --save-cache FILE     write the last published record (739 bytes) at the end
  --plugin FILE         the plug-in (default: feedercabinet.so beside fchost,
                        else the installed one)
  --signal-values       appSetting.signal_values 1: the record's float fields
                        are the signal values that the checks of modes 1
                        and 5 read
  --host-report ID=abs:DELTA,pct:PERCENT,period:MINUTES
                        the host's analog-report setting for signal id ID
                        (any of the criteria, each a number of at least 0;
                        repeatable), last report 0
  --sim-value FIELD=VALUE[,VALUE...]
                        the simulated cabinet serves VALUE for FIELD (t1_c07;
                        a number for a float field), the k-th value in cycle
                        k, the last one after that (repeatable)
  --version             fchost's version and that of the plug-in it loads
  --help, -h            this text

In a record's table, a field the model file ([AI] t1_c07 = ID,NAME) or
mode 3's SignalName names shows its name after its value. After the table
come the round's CheckThreshold, CheckThresholdBool and CheckAOReport calls,
one line each, and after the round the alarms it left and the reports it
made, in words.

Passphrases come from --secrets only. A failed cycle is named in words
after the plug-in's own line.

A site check waits 1000 ms per attempt and retries once unless the flags or
the settings say otherwise; its summary says what it used, and
--timeout-ms 10000 --retries 1 checks at the plug-in's own. Its standard
error holds only fchost's own lines.

Exit status: 0 when at least one record was published (site check: every
cabinet answered as expected), 1 when none was (site check: any cabinet
failed, an unknown host, a partial record or a slow walk included), 2 for
bad flags, a bad targets line (one cabinet under two spellings too), a
plug-in that cannot be loaded, unusable settings or an address that cannot
be used (single run: unknown host; port out of range, another transport),
128 + the signal after SIGINT or SIGTERM.
Files fchost reads (settings, secrets, cache image, targets) must be
regular files of at most 4 MiB.
SIGINT and SIGTERM stop fchost cleanly.
)";
}

}  // namespace fchost
