/*
 * Routes host calls to the outputs that want them, one at a time under mutex_. A call first goes
 * to the events file, if there is one, and then its name picks a single branch: SendSP feeds the
 * kept record, the records file and the table, SaveDeviceHistory sends its raw bytes to the
 * history file, and the rest print what AlarmLine returns, if anything.
 */
#include "host_side/host_sink.h"

#include <iostream>
#include <utility>

#include "output/alarm_lines.h"
#include "record/feedercabinet_data.h"

namespace fchost {

HostSink::HostSink(Outputs outputs, std::function<RecordFigures()> figures)
    : outputs_(std::move(outputs)), figures_(std::move(figures)) {}

void HostSink::OnHostCall(const HostCall& call) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (outputs_.events) outputs_.events->Write(EventJson(call) + "\n");
  const bool whole = call.bytes.size() == sizeof(feedercabinet_Data_t);
  if (call.name == "SendSP") {
    // Counted before the size check, so records of the wrong size are included.
    ++published_;
    // Runs with mutex_ held: figures_ must not call Published or LastRecord on this sink, or it
    // would deadlock.
    const RecordFigures figures = figures_ ? figures_() : RecordFigures{};
    if (!whole) {
      std::cerr << "fchost: SendSP carried " << call.bytes.size() << " bytes, not "
                << sizeof(feedercabinet_Data_t) << std::endl;
      return;
    }
    lastRecord_ = call.bytes;
    if (outputs_.records) outputs_.records->Write(RecordJson(call.bytes, figures) + "\n");
    if (outputs_.table) {
      const std::string table = RecordTable(call.bytes, published_, figures);
      std::cout.write(table.data(), static_cast<std::streamsize>(table.size()));
      std::cout.flush();
    }
  } else if (call.name == "SaveDeviceHistory" && outputs_.history) {
    outputs_.history->Write(reinterpret_cast<const char*>(call.bytes.data()), call.bytes.size());
  } else if (const auto line = AlarmLine(call)) {
    std::cout << *line << std::flush;
  }
}

std::size_t HostSink::Published() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return published_;
}

std::vector<unsigned char> HostSink::LastRecord() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lastRecord_;
}

}  // namespace fchost
