/*
 * Passes host calls to three optional file streams and the standard output, serialized by mutex_.
 * OnHostCall logs the call as an event, then branches on its name: a SendSP record is kept,
 * written and printed as a table, history bytes are written unchanged, and other calls may yield
 * an alarm line. File output goes through Write, which also watches for failures.
 */
#include "host_sink.h"

#include <iostream>
#include <utility>

#include "alarm_lines.h"
#include "record/feedercabinet_data.h"
#include "record_format.h"

namespace fchost {

HostSink::HostSink(std::unique_ptr<std::ofstream> records, std::unique_ptr<std::ofstream> events,
                   std::unique_ptr<std::ofstream> history)
    : records_(std::move(records)), events_(std::move(events)), history_(std::move(history)) {}

void HostSink::OnHostCall(const HostCall& call) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (events_) {
    const std::string line = EventJson(call) + "\n";
    Write(events_.get(), "events", line.data(), line.size());
  }
  // RecordJson and RecordTable are given only bytes of exactly the struct's size; others get a
  // message on the standard error.
  const bool whole = call.bytes.size() == sizeof(feedercabinet_Data_t);
  if (call.name == "SendSP") {
    // Comes before the size check, so a record of the wrong size raises the count but leaves
    // lastRecord_ as it was.
    ++published_;
    if (!whole) {
      std::cerr << "fchost: SendSP carried " << call.bytes.size() << " bytes, not "
                << sizeof(feedercabinet_Data_t) << std::endl;
      return;
    }
    lastRecord_ = call.bytes;
    if (records_) {
      const std::string line = RecordJson(call.bytes) + "\n";
      Write(records_.get(), "records", line.data(), line.size());
    }
    const std::string table = RecordTable(call.bytes, published_);
    std::cout.write(table.data(), static_cast<std::streamsize>(table.size()));
    std::cout.flush();
  } else if (call.name == "SaveDeviceHistory" && history_) {
    Write(history_.get(), "history", reinterpret_cast<const char*>(call.bytes.data()),
          call.bytes.size());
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

// The caller holds mutex_, which guards writeError_; locking it again here would deadlock. `file`
// must not be null.
void HostSink::Write(std::ofstream* file, const char* what, const char* data,
                     std::size_t length) {
  file->write(data, static_cast<std::streamsize>(length));
  // Flushing pushes buffered data out now, so a failure shows in the stream state tested next.
  file->flush();
  if (!*file && writeError_.empty()) {
    writeError_ = std::string("cannot write the ") + what + " file";
    std::cerr << "fchost: " << writeError_ << std::endl;
  }
}

}  // namespace fchost
