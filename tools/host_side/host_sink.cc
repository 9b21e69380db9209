/*
 * Spreads one device's host calls over the output files, the standard output and the alarm book.
 * SendSP opens a round, SaveDeviceHistory closes it, and calls of other names go to the book. The
 * record waits in pending_ until the close, so that its JSON line can include the round's alarms.
 */
#include "host_side/host_sink.h"

#include <iostream>
#include <utility>

#include "output/alarm_lines.h"
#include "record/feedercabinet_data.h"

namespace fchost {

HostSink::HostSink(Outputs outputs, std::function<RecordFigures()> figures)
    : outputs_(std::move(outputs)), figures_(std::move(figures)) {}

HostSink::~HostSink() { Flush(); }

void HostSink::Describe(const Json::Value& settings, SignalNames names) {
  std::lock_guard<std::mutex> lock(mutex_);
  names_.clear();
  // Copied here because the next line moves `names` away. The new book also starts without active
  // alarms or earlier reports.
  for (const auto& [key, name] : names.byKey) names_[key] = name;
  book_ = AlarmBook(settings, std::move(names));
}

void HostSink::Flush() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (pending_) EndRound();
}

void HostSink::EndRound() {
  const RoundAlarms round = book_.EndRound();
  // Where the round's alarm lines went.
  if (outputs_.roundLines) {
    const std::string words = RoundAlarmsText(round);
    std::cout.write(words.data(), static_cast<std::streamsize>(words.size()));
    std::cout.flush();
  }
  if (pending_ && outputs_.records) {
    outputs_.records->Write(RecordJson(pending_->record, pending_->figures, names_, round) + "\n");
  }
  pending_.reset();
  lastRound_ = round;
}

void HostSink::OnHostCall(const HostCall& call) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Written before the size check, so a SendSP of the wrong size still leaves an event.
  if (outputs_.events) outputs_.events->Write(EventJson(call) + "\n");
  const bool whole = call.bytes.size() == sizeof(feedercabinet_Data_t);
  if (call.name == "SendSP") {
    // A round that never reached its end is over once the next begins.
    if (pending_) EndRound();
    // Counts a SendSP of the wrong size too: if the second call is short, the next whole record is
    // number 3.
    ++published_;
    // Runs with mutex_ held, so figures_ must not call back into this sink: the mutex is not
    // recursive and would deadlock.
    const RecordFigures figures = figures_ ? figures_() : RecordFigures{};
    if (!whole) {
      std::cerr << "fchost: SendSP carried " << call.bytes.size() << " bytes, not "
                << sizeof(feedercabinet_Data_t) << std::endl;
      return;
    }
    lastRecord_ = call.bytes;
    // Set only for a whole record; after a short one SaveDeviceHistory finds nothing pending and
    // ends no round.
    pending_ = Pending{call.bytes, figures};
    book_.BeginRound(published_);
    if (outputs_.table) {
      const std::string table = RecordTable(call.bytes, published_, figures, names_);
      std::cout.write(table.data(), static_cast<std::streamsize>(table.size()));
      std::cout.flush();
    }
    return;
  }
  if (call.name == "SaveDeviceHistory") {
    if (outputs_.history) {
      // The raw bytes go out as they are, with no newline or separator added.
      outputs_.history->Write(reinterpret_cast<const char*>(call.bytes.data()), call.bytes.size());
    }
    if (pending_) EndRound();
    return;
  }
  book_.Take(call);
  if (!outputs_.roundLines) return;
  if (const auto line = AlarmLine(call)) std::cout << *line << std::flush;
}

std::size_t HostSink::Published() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return published_;
}

std::vector<unsigned char> HostSink::LastRecord() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lastRecord_;
}

FieldNames HostSink::Names() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return names_;
}

RoundAlarms HostSink::LastRound() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lastRound_;
}

}  // namespace fchost
