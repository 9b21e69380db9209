#include "snmp/report_lines.h"

#include <cstdio>
#include <utility>

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

namespace fc {
namespace {

struct Captured {
  int priority;
  std::string text;
};

// This thread's library lock is held.
thread_local bool capturing = false;
// What the library logged on this thread under the lock, not taken yet.
thread_local std::vector<Captured> captured;

// The handler's own standard error writer, as the library's fallback uses
// it when no handler is enabled: standard error, with the library's time
// stamp when that is asked for.
netsnmp_log_handler& StderrWriter() {
  static netsnmp_log_handler writer = [] {
    netsnmp_log_handler made{};
    made.enabled = 1;
    made.priority = LOG_DEBUG;
    made.pri_max = LOG_EMERG;
    made.type = NETSNMP_LOGHANDLER_STDERR;
    made.imagic = 0;
    return made;
  }();
  return writer;
}

// The handler this copy of the client installed: its code goes with the
// plug-in when the host unloads it, so it goes out of the library's list
// first. No walk runs then.
struct InstalledHandler {
  netsnmp_log_handler* handler = nullptr;
  ~InstalledHandler() {
    if (handler == nullptr) return;
    netsnmp_disable_this_loghandler(handler);
    netsnmp_remove_loghandler(handler);
  }
};
InstalledHandler installed;

int KeepOrWrite(netsnmp_log_handler*, int priority, const char* text) {
  if (capturing) {
    captured.push_back({priority, text});
    return 1;
  }
  return log_handler_stdouterr(&StderrWriter(), priority, text);
}

}  // namespace

void ReportLines::Own(std::string text) {
  lines_.push_back({Line::Kind::kOwn, LOG_ERR, std::move(text)});
}

void ReportLines::LibraryError(std::string text) {
  lines_.push_back({Line::Kind::kLibraryError, LOG_ERR, std::move(text)});
}

void ReportLines::TakeLibraryLog() {
  for (Captured& line : captured) {
    lines_.push_back({Line::Kind::kLibraryLog, line.priority, std::move(line.text)});
  }
  captured.clear();
}

void WriteLines(const ReportLines& lines) {
  for (const ReportLines::Line& line : lines.lines_) {
    switch (line.kind) {
      case ReportLines::Line::Kind::kOwn:
        std::fputs(line.text.c_str(), stderr);
        break;
      case ReportLines::Line::Kind::kLibraryError:
        // The log handlers are set up once, before any device walks, and
        // only read here.
        snmp_log(line.priority, "%s", line.text.c_str());
        break;
      case ReportLines::Line::Kind::kLibraryLog:
        log_handler_stdouterr(&StderrWriter(), line.priority, line.text.c_str());
        break;
    }
  }
}

void CaptureLibraryLog(bool on) { capturing = on; }

void InstallLibraryLog() {
  if (snmp_get_do_logging() != 0) return;
  netsnmp_log_handler* handler = netsnmp_register_loghandler(NETSNMP_LOGHANDLER_CALLBACK, LOG_DEBUG);
  if (handler == nullptr) return;
  handler->handler = KeepOrWrite;
  installed.handler = handler;
}

}  // namespace fc
