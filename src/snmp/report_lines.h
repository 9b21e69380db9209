#pragma once

#include <ctime>
#include <string>
#include <vector>

#include "base/mutex.h"
#include "base/thread_annotations.h"

namespace fc {

// The library's lock (library_lock.h).
extern Mutex snmpLibraryMutex;

// The lines a walk has for standard error, in the order they arose, kept so
// that the cycle's own thread writes them once it holds no lock
// (WriteLines): nothing is written under the library lock or on an engine
// thread, where a blocked standard error, or a host's log handler, would
// stall every device.
//
// The library's log, as the client keeps it:
// - the plug-in installs a handler of its own at the library's set-up,
//   which stays as the plug-in does (fork_safety.h). On a thread that
//   holds the library lock it keeps what the library logs (with the moment
//   it was logged) for that walk's lines; elsewhere it writes as the
//   library's fallback to standard error does, and only while no handler of
//   the host's is enabled;
// - a handler the host registers, before the first device or later, is put
//   behind the plug-in's at the next library call (GuardHostLogHandlers):
//   on a thread that holds the library lock it is not called, and elsewhere
//   it is called under the log lock, one call at a time in the process; it
//   gets its own function back at the process's exit;
// - the library's lines of a walk then reach the host's handlers from the
//   cycle's own thread, under the log lock and without the library lock
//   (WriteLines): a host's handler that blocks holds up the devices that have
//   lines to write, never a walk, the engine or a commit. With no handler of
//   the host's they go to standard error without the log lock, as before.
// The log lock is taken before the library lock, never under it; the list
// of the host's handlers put behind the plug-in's has a leaf lock of its
// own. Both are process-wide, and the fork handlers hold them across a fork
// (LogLocks).
class ReportLines {
 public:
  // One of the plug-in's own lines, newline included.
  void Own(std::string text);
  // The library's error line for a session that cannot be opened, newline
  // included, logged now: written through the library's log, as
  // snmp_sess_perror does.
  void LibraryError(std::string text) REQUIRES(snmpLibraryMutex);
  // Moves in what the library logged on this thread under the lock since
  // the last call.
  void TakeLibraryLog();

  bool empty() const { return lines_.empty(); }

  struct Line {
    bool library;  // through the library's log; else the plug-in's own, for standard error
    int priority;
    std::string text;
    std::time_t logged;  // when the library logged it
    bool stamped;        // the library's time stamps were asked for then
  };

 private:
  friend void WriteLines(const ReportLines& lines);
  std::vector<Line> lines_;
};

// Writes `lines` in order; standard error, or a host's log handler, may
// block. Never with the library lock held.
void WriteLines(const ReportLines& lines) EXCLUDES(snmpLibraryMutex);

// Whether this thread holds the library lock, and so keeps what the library
// logs for its walk's lines instead of writing it.
void CaptureLibraryLog(bool capturing);
// Puts the log handlers the host has registered since the last call behind
// the plug-in's (above). Cheap when there are none; run at every taking of
// the library lock.
void GuardHostLogHandlers() REQUIRES(snmpLibraryMutex);
// Installs the plug-in's log handler, once, at the library's set-up: from
// then on what the library logs under the lock is kept. None when another
// copy of the client in the process has installed its own (that one then
// gets this copy's lines as they come), until that one goes. It stays for
// the process's life.
void InstallLibraryLog() REQUIRES(snmpLibraryMutex);

// The fork handlers' view of the log's process-wide locks: the log lock,
// which nests outside the library lock, and the leaf lock of the host's
// handlers' list, inside every other.
struct LogLocks {
  static Mutex& Log();
  static Mutex& Hooked();
};

}  // namespace fc
