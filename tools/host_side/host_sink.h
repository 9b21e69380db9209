#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/host_call.h"
#include "host_side/alarm_book.h"
#include "host_side/signal_names.h"
#include "output/output_file.h"
#include "output/record_format.h"

namespace fchost {

// Where fchost sends what one device hands the host: the readable table on
// the standard output for each published record (unless `table` is off),
// and the optional records, events and history files (null: not wanted),
// which several sinks may share. `figures`, if set, gives each record's
// cycle figures at its SendSP. The round's alarm-related calls are shown
// on the standard output as they come (unless `roundLines` is off), and
// after the round (its
// SaveDeviceHistory, the round's last call) its alarms and reports in
// words; then the records file gets the record's line, with them. Thread-safe:
// calls arrive on the sampling thread or the thread that drives the cycles.
class HostSink : public HostObserver {
 public:
  struct Outputs {
    std::shared_ptr<OutputFile> records;
    std::shared_ptr<OutputFile> events;
    std::shared_ptr<OutputFile> history;
    bool table = true;
    // The round's alarm lines and words on the standard output; a site
    // check, whose standard output is the plug-in's log, has its records.
    bool roundLines = true;
  };

  HostSink(Outputs outputs, std::function<RecordFigures()> figures);

  void OnHostCall(const HostCall& call) override;

  // The device's signal names and its settings, once InitSetting took
  // them: the names go beside the fields, the settings' limits beside the
  // alarms.
  void Describe(const Json::Value& settings, SignalNames names);
  // Writes the line of a record whose round did not end (a host call of
  // the round failed), with what the round showed. The destructor does too.
  void Flush();
  ~HostSink() override;

  // Records published so far (SendSP calls).
  std::size_t Published() const;
  // The last whole record published; empty before the first.
  std::vector<unsigned char> LastRecord() const;
  // The names Describe gave the fields.
  FieldNames Names() const;
  // What the last round that ended left; empty lists before the first.
  RoundAlarms LastRound() const;

 private:
  Outputs outputs_;
  std::function<RecordFigures()> figures_;
  mutable std::mutex mutex_;
  std::size_t published_ = 0;              // guarded by mutex_
  std::vector<unsigned char> lastRecord_;  // guarded by mutex_
  FieldNames names_;                       // guarded by mutex_
  AlarmBook book_;                         // guarded by mutex_
  RoundAlarms lastRound_;                  // guarded by mutex_
  // The record whose round runs, until its line is written.
  struct Pending {
    std::vector<unsigned char> record;
    RecordFigures figures;
  };
  std::optional<Pending> pending_;  // guarded by mutex_

  void EndRound();  // with mutex_ held
};

}  // namespace fchost
