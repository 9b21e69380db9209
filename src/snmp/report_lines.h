#pragma once

#include <string>
#include <vector>

namespace fc {

// The lines a walk has for standard error, in the order they arose, kept so
// that the cycle's own thread writes them once it holds no lock
// (WriteLines): nothing is written under the library lock or on an engine
// thread, where a blocked standard error would stall every device.
class ReportLines {
 public:
  // One of the plug-in's own lines, newline included.
  void Own(std::string text);
  // The library's error line for a session that cannot be opened, newline
  // included: written through the library's log, as snmp_sess_perror does.
  void LibraryError(std::string text);
  // Moves in what the library logged on this thread under the lock since
  // the last call (LibraryLogLine).
  void TakeLibraryLog();

  bool empty() const { return lines_.empty(); }

 private:
  friend void WriteLines(const ReportLines& lines);
  struct Line {
    enum class Kind { kOwn, kLibraryError, kLibraryLog };
    Kind kind;
    int priority;
    std::string text;
  };
  std::vector<Line> lines_;
};

// Writes `lines` in order; standard error may block. Never with the library
// lock held.
void WriteLines(const ReportLines& lines);

// For the library's log: whether this thread holds the library lock, and
// so keeps what the library logs for its walk's lines instead of writing it.
void CaptureLibraryLog(bool capturing);
// Installs the log handler that keeps the library's lines of a thread under
// the lock and writes the others as the library's own fallback to standard
// error does; only when no log handler is enabled (the host has set none:
// otherwise the library's lines go to the host's handlers as they come,
// under the lock). It goes when the plug-in is unloaded. Requires the
// library lock, at the one-time set-up.
void InstallLibraryLog();

}  // namespace fc
