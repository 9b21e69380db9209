#include "snmp/report_lines.h"

#include <cstdio>
#include <cstring>
#include <ctime>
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

// Standard error as the library's own writer fills it (its time stamp at
// the start of a line, when that is asked for). That writer keeps its place
// in a line in one static of the process, which the cycles' threads would
// share; each thread keeps its own here.
void WriteLibraryLine(const char* text) {
  thread_local bool lineStart = true;
  if (lineStart &&
      netsnmp_ds_get_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_LOG_TIMESTAMP) != 0) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::fprintf(stderr, "%.4d-%.2d-%.2d %.2d:%.2d:%.2d ", local.tm_year + 1900,
                 local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  }
  std::fputs(text, stderr);
  const std::size_t length = std::strlen(text);
  lineStart = length > 0 && text[length - 1] == '\n';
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
  WriteLibraryLine(text);
  return 1;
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
        WriteLibraryLine(line.text.c_str());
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
