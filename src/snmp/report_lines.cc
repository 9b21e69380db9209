#include "snmp/report_lines.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include "snmp/library_lock.h"

namespace fc {
namespace {

// Names the plug-in's handler in the library's list, whichever copy of the
// client installed it.
constexpr char kToken[] = "feedercabinet:lines";

struct Captured {
  int priority;
  std::string text;
  std::time_t logged;
  bool stamped;
};

// This thread's library lock is held.
thread_local bool capturing = false;
// What the library logged on this thread under the lock, not taken yet.
thread_local std::vector<Captured> captured;

// The set-up has run: a handler of the plug-in's is kept installed.
bool wanted GUARDED_BY(snmpLibraryMutex) = false;
// The handler this copy installed; null when another copy's keeps the lines.
netsnmp_log_handler* ours GUARDED_BY(snmpLibraryMutex) = nullptr;
// WriteLines has turned the library's time stamps off for the extent of its
// calls of the host's handlers, and puts before each line the stamp of the
// moment it was logged itself.
bool stampsHidden GUARDED_BY(snmpLibraryMutex) = false;

// The host's handlers put behind the plug-in's, with their own functions.
struct Hooked {
  netsnmp_log_handler* handler;
  NetsnmpLogHandler* call;
};
Mutex hooksMutex;  // a leaf: held to read or change `hooked` alone
std::vector<Hooked> hooked GUARDED_BY(hooksMutex);

// The log lock: one call of a host's handler at a time in the process.
Mutex logMutex ACQUIRED_BEFORE(snmpLibraryMutex);
// This thread holds logMutex.
thread_local bool inHostCall = false;

// logMutex for its extent, unless this thread holds it already: a host's
// handler may log, or even run a cycle, from inside its call.
class SCOPED_CAPABILITY HostCalls {
 public:
  HostCalls() ACQUIRE(logMutex) NO_THREAD_SAFETY_ANALYSIS : outer_(!inHostCall) {
    if (!outer_) return;
    logMutex.Lock();
    inHostCall = true;
  }
  ~HostCalls() RELEASE() NO_THREAD_SAFETY_ANALYSIS {
    if (!outer_) return;
    inHostCall = false;
    logMutex.Unlock();
  }
  HostCalls(const HostCalls&) = delete;
  HostCalls& operator=(const HostCalls&) = delete;

 private:
  const bool outer_;
};

// Where the library's standard output and error writer stands in a line:
// it keeps that in one static of its own, which only calls under logMutex
// change once the host's handlers are behind the plug-in's.
bool stdioLineStart GUARDED_BY(logMutex) = true;

bool EndsLine(const char* text) {
  const std::size_t length = std::strlen(text);
  return length > 0 && text[length - 1] == '\n';
}

bool Stamps() REQUIRES(snmpLibraryMutex) {
  return stampsHidden ||
         netsnmp_ds_get_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_LOG_TIMESTAMP) != 0;
}

// The library's time stamp of the moment `when`.
std::string Stamp(std::time_t when) {
  std::tm local{};
  localtime_r(&when, &local);
  char text[40];
  std::snprintf(text, sizeof(text), "%.4d-%.2d-%.2d %.2d:%.2d:%.2d ", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  return text;
}

bool PluginHandler(const netsnmp_log_handler* handler) {
  return handler->token != nullptr && std::strcmp(handler->token, kToken) == 0;
}

// Whether the host has a handler enabled: the library writes to standard
// error itself only when no handler is.
bool HostHandlerEnabled() {
  for (const netsnmp_log_handler* handler = get_logh_head(); handler != nullptr;
       handler = handler->next) {
    if (handler->enabled != 0 && !PluginHandler(handler)) return true;
  }
  return false;
}

// Standard error as the library's own writer fills it (its time stamp at
// the start of a line, when that is asked for). That writer keeps its place
// in a line in one static of the process, which the cycles' threads would
// share; each thread keeps its own here.
void WriteLibraryLine(const char* text, std::time_t logged, bool stamped) {
  thread_local bool lineStart = true;
  if (lineStart && stamped) std::fputs(Stamp(logged).c_str(), stderr);
  std::fputs(text, stderr);
  lineStart = EndsLine(text);
}

int KeepOrWrite(netsnmp_log_handler*, int priority, const char* text) {
  if (capturing) {
    // Set only by LibraryLock, for its extent.
    snmpLibraryMutex.AssertHeld();
    captured.push_back({priority, text, std::time(nullptr), Stamps()});
    return 1;
  }
  if (HostHandlerEnabled()) return 1;  // the host's handlers have it
  WriteLibraryLine(
      text, std::time(nullptr),
      netsnmp_ds_get_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_LOG_TIMESTAMP) != 0);
  return 1;
}

NetsnmpLogHandler* HookedCall(const netsnmp_log_handler* handler) EXCLUDES(hooksMutex) {
  MutexLock lock(hooksMutex);
  for (const Hooked& entry : hooked) {
    if (entry.handler == handler) return entry.call;
  }
  return nullptr;
}

int CallHost(NetsnmpLogHandler* call, netsnmp_log_handler* handler, int priority,
             const char* text) REQUIRES(logMutex) {
  const int result = call(handler, priority, text);
  if (call == log_handler_stdouterr) stdioLineStart = EndsLine(text);
  return result;
}

// What the library calls in place of a host's handler.
int Guarded(netsnmp_log_handler* handler, int priority, const char* text) {
  // Under the library lock the plug-in's handler keeps the line, and the
  // cycle's thread hands it on (WriteLines).
  if (capturing) return 1;
  NetsnmpLogHandler* call = HookedCall(handler);
  if (call == nullptr) return 0;
  const HostCalls calls;
  return CallHost(call, handler, priority, text);
}

void Hook(netsnmp_log_handler* handler) REQUIRES(snmpLibraryMutex) EXCLUDES(hooksMutex) {
  {
    MutexLock lock(hooksMutex);
    // Entries of handlers the host has removed since go.
    std::vector<Hooked> kept;
    for (const Hooked& entry : hooked) {
      for (const netsnmp_log_handler* listed = get_logh_head(); listed != nullptr;
           listed = listed->next) {
        if (listed == entry.handler && listed != handler) {
          kept.push_back(entry);
          break;
        }
      }
    }
    kept.push_back({handler, handler->handler});
    hooked = std::move(kept);
  }
  handler->handler = Guarded;
}

// A handler of the host's, as WriteLines calls it.
struct Target {
  netsnmp_log_handler* handler;
  NetsnmpLogHandler* call;
  int highest;  // the least urgent priority it takes
  int lowest;
};

std::vector<Target> HostTargets() REQUIRES(snmpLibraryMutex) {
  std::vector<Target> targets;
  for (netsnmp_log_handler* handler = get_logh_head(); handler != nullptr;
       handler = handler->next) {
    if (handler->enabled == 0 || PluginHandler(handler)) continue;
    NetsnmpLogHandler* call = handler->handler == Guarded ? HookedCall(handler) : handler->handler;
    if (call != nullptr) targets.push_back({handler, call, handler->priority, handler->pri_max});
  }
  return targets;
}

bool StampsItself(const Target& target) {
  return target.call == log_handler_stdouterr || target.call == log_handler_file;
}

// Whether `target`, one that stamps lines itself, is at the start of a line.
bool AtLineStart(const Target& target) REQUIRES(logMutex) {
  if (target.call == log_handler_file) return target.handler->imagic != 0;
  return stdioLineStart;
}

// At the process's exit: the host's handlers get their own functions back
// before what the plug-in's call stands on goes. No walk runs then.
struct Installed {
  ~Installed() NO_THREAD_SAFETY_ANALYSIS {
    for (netsnmp_log_handler* handler = get_logh_head(); handler != nullptr;
         handler = handler->next) {
      if (handler->handler != Guarded) continue;
      NetsnmpLogHandler* call = HookedCall(handler);
      handler->handler = call != nullptr ? call : log_handler_null;
    }
    wanted = false;
    if (ours == nullptr) return;
    netsnmp_disable_this_loghandler(ours);  // removing alone leaves it counted
    netsnmp_remove_loghandler(ours);
    ours = nullptr;
  }
};
Installed installed;

}  // namespace

void ReportLines::Own(std::string text) {
  lines_.push_back({false, LOG_ERR, std::move(text), 0, false});
}

void ReportLines::LibraryError(std::string text) {
  lines_.push_back({true, LOG_ERR, std::move(text), std::time(nullptr), Stamps()});
}

void ReportLines::TakeLibraryLog() {
  for (Captured& line : captured) {
    lines_.push_back({true, line.priority, std::move(line.text), line.logged, line.stamped});
  }
  captured.clear();
}

namespace {

using LineIt = std::vector<ReportLines::Line>::const_iterator;

// The library's lines [begin, end) to the host's handlers, as the library
// would have called them when it logged them; false when the host has none
// enabled.
bool ToHostHandlers(LineIt begin, LineIt end) EXCLUDES(snmpLibraryMutex, logMutex) {
  {
    const LibraryLock lock;
    if (HostTargets().empty()) return false;
  }
  const HostCalls calls;
  std::vector<Target> targets;
  bool hide = false;
  {
    const LibraryLock lock;
    targets = HostTargets();
    if (targets.empty()) return false;
    for (const Target& target : targets) hide = hide || StampsItself(target);
    // The library's writers stamp a line with the moment they write it.
    hide = hide && !stampsHidden &&
           netsnmp_ds_get_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_LOG_TIMESTAMP) != 0;
    if (hide) {
      stampsHidden = true;
      netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_LOG_TIMESTAMP, 0);
    }
  }
  for (LineIt line = begin; line != end; ++line) {
    for (const Target& target : targets) {
      if (line->priority > target.highest || line->priority < target.lowest) continue;
      std::string text = line->text;
      if (hide && line->stamped && StampsItself(target) && AtLineStart(target)) {
        text = Stamp(line->logged) + text;
      }
      CallHost(target.call, target.handler, line->priority, text.c_str());
    }
  }
  if (hide) {
    const LibraryLock lock;
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_LOG_TIMESTAMP, 1);
    stampsHidden = false;
  }
  return true;
}

}  // namespace

void WriteLines(const ReportLines& lines) {
  const std::vector<ReportLines::Line>& all = lines.lines_;
  for (LineIt line = all.begin(); line != all.end();) {
    if (!line->library) {
      std::fputs(line->text.c_str(), stderr);
      ++line;
      continue;
    }
    LineIt end = line;
    while (end != all.end() && end->library) ++end;
    if (!ToHostHandlers(line, end)) {
      for (; line != end; ++line) WriteLibraryLine(line->text.c_str(), line->logged, line->stamped);
    }
    line = end;
  }
}

void CaptureLibraryLog(bool on) { capturing = on; }

void GuardHostLogHandlers() {
  if (!wanted) return;
  if (ours == nullptr) {
    for (const netsnmp_log_handler* handler = get_logh_head(); handler != nullptr;
         handler = handler->next) {
      if (PluginHandler(handler)) return;  // another copy's keeps the lines
    }
    netsnmp_log_handler* made = netsnmp_register_loghandler(NETSNMP_LOGHANDLER_NONE, LOG_DEBUG);
    if (made == nullptr) return;
    made->handler = KeepOrWrite;
    made->token = strdup(kToken);
    ours = made;
  }
  // A host that turned every handler off still has the library write to
  // standard error, which the plug-in's does as well, on the right thread.
  if (ours->enabled == 0) netsnmp_enable_this_loghandler(ours);
  for (netsnmp_log_handler* handler = get_logh_head(); handler != nullptr;
       handler = handler->next) {
    if (handler != ours && !PluginHandler(handler) && handler->handler != Guarded &&
        handler->handler != nullptr) {
      Hook(handler);
    }
  }
}

void InstallLibraryLog() {
  wanted = true;
  GuardHostLogHandlers();
}

Mutex& LogLocks::Log() { return logMutex; }
Mutex& LogLocks::Hooked() { return hooksMutex; }

}  // namespace fc
