// Fuzz target of the response path: the answers of a device's walks come
// from the input, reach the device over loopback UDP, are parsed by the SNMP
// library (or read in place, where the reader takes them) and go through the
// real walk, decoding, commit and round. What the host receives must be what
// the walk rules give for those answers; and each answer the in-place
// reader takes, the library must take with the same reading.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <json/value.h>

#include "device/feedercabinet.h"
#include "fuzz_answers.h"
#include "host/recording_observer.h"
#include "scripted_responder.h"
#include "snmp/response_reader.h"
#include "support/response_text.h"
#include "walk_reference.h"

namespace {

constexpr uint32_t kDataId = 258;
constexpr const char* kCommunity = "fuzz";
// Any id: the library's parse of an answer does not depend on it.
constexpr long kProbeRequestId = 0x12345678;
// Bytes compared in each published record: the time stamp after them is the
// clock's.
constexpr std::size_t kComparedBytes = offsetof(feedercabinet_Data_t, sample_time);

// Standard error as it was at start-up: the run may be told to silence the
// device's own report lines on descriptor 2.
int reportFd = 2;

[[noreturn]] void Mismatch(const std::string& what) {
  const std::string line = "response_fuzz: " + what + "\n";
  [[maybe_unused]] const ssize_t written = write(reportFd, line.data(), line.size());
  std::abort();
}

std::string Text(const fc_fuzz::Name& name) {
  std::ostringstream out;
  for (oid part : name) out << '.' << part;
  return out.str();
}

// The record the device starts from, loaded as a cache image: no field holds
// zero, so a field the walk wrongly clears shows.
feedercabinet_Data_t StartRecord() {
  feedercabinet_Data_t record;
  auto* bytes = reinterpret_cast<unsigned char*>(&record);
  for (std::size_t i = 0; i < sizeof(record); ++i) bytes[i] = static_cast<unsigned char>(i * 37 + 11);
  return record;
}

fc_fuzz::ScriptedResponder& Responder() {
  static fc_fuzz::ScriptedResponder responder;
  return responder;
}

Json::Value Settings() {
  Json::Value setting(Json::objectValue);
  Json::Value& app = setting["appSetting"];
  app["use_thread"] = 0;
  app["b_mode"] = 0;
  app["community"] = kCommunity;
  // No answer is ever missing: the time-out, far above any loopback answer,
  // only ends a wait for one that the library dropped against the guess of
  // ParseAsTheLibrary. No retry: it would take the next answer.
  app["snmp_timeout_ms"] = 5000;
  app["snmp_retries"] = 0;
  return setting;
}

// What the device published: the cache image's round, then one per commit.
std::vector<std::vector<unsigned char>> Published(const std::vector<fc_fuzz::ScriptedAnswer>& script,
                                                  const feedercabinet_Data_t& start,
                                                  std::size_t cycles) {
  auto observer = std::make_shared<RecordingObserver>();
  {
    feedercabinet device;
    device.SetDataId(kDataId);
    device.SetAddress(Responder().Address());
    device.SetBAOSettings({});
    device.SetObserver(observer);
    device.InitSetting(Settings());
    device.LoadFromCache(reinterpret_cast<const unsigned char*>(&start), sizeof(start));
    Responder().Load(script);
    for (std::size_t i = 0; i < cycles; ++i) device.RefreshStatus();
  }
  std::vector<std::vector<unsigned char>> records;
  for (const HostCall& call : observer->Calls()) {
    if (call.name == "SendSP") records.push_back(call.bytes);
  }
  return records;
}

void CheckInPlace(const std::string& message, const netsnmp_pdu* library) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(message.data());
  const std::optional<fc::InPlaceResponse> inPlace = fc::InPlaceResponse::Read(bytes, message.size());
  if (!inPlace) return;
  if (library == nullptr) Mismatch("an answer read in place is one the library refuses");
  if (fc_test::ResponseText(fc::ResponseView(*inPlace)) != fc_test::ResponseText(fc::ResponseView(*library))) {
    Mismatch("an answer read in place differs from the library's reading");
  }
}

void CheckRequests(const std::vector<fc_fuzz::ReferenceCycle>& cycles) {
  std::vector<fc_fuzz::Name> expected;
  for (const auto& cycle : cycles) expected.insert(expected.end(), cycle.requests.begin(), cycle.requests.end());
  const auto requests = Responder().Requests();
  if (requests.size() != expected.size()) {
    Mismatch(std::to_string(requests.size()) + " requests, the walk rules give " +
             std::to_string(expected.size()));
  }
  for (std::size_t i = 0; i < requests.size(); ++i) {
    const auto& request = requests[i];
    if (request.pduType != 0xA5 || request.nonRepeaters != 1 || request.maxRepetitions != 100 ||
        request.names.size() != 1 || request.valueTags != std::vector<uint8_t>{0x05}) {
      Mismatch("request " + std::to_string(i) + " is not a GetBulk of one name");
    }
    const fc_fuzz::Name asked(request.names[0].begin(), request.names[0].end());
    if (asked != expected[i]) {
      Mismatch("request " + std::to_string(i) + " asks for " + Text(asked) + ", not " +
               Text(expected[i]));
    }
  }
}

void CheckRecords(const std::vector<std::vector<unsigned char>>& published,
                  const std::vector<fc_fuzz::ReferenceCycle>& cycles,
                  const feedercabinet_Data_t& start) {
  std::vector<const feedercabinet_Data_t*> expected{&start};
  for (const auto& cycle : cycles) {
    if (cycle.commit) expected.push_back(&*cycle.commit);
  }
  if (published.size() != expected.size()) {
    Mismatch(std::to_string(published.size()) + " records published, the walk rules give " +
             std::to_string(expected.size()));
  }
  for (std::size_t i = 0; i < published.size(); ++i) {
    if (published[i].size() != sizeof(feedercabinet_Data_t)) {
      Mismatch("record " + std::to_string(i) + " has " + std::to_string(published[i].size()) +
               " bytes");
    }
    const auto* want = reinterpret_cast<const unsigned char*>(expected[i]);
    for (std::size_t at = 0; at < kComparedBytes; ++at) {
      if (published[i][at] != want[at]) {
        Mismatch("record " + std::to_string(i) + " differs from the walk rules at byte " +
                 std::to_string(at));
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const int fd = dup(2);
  if (fd >= 0) reportFd = fd;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  std::vector<fc_fuzz::ScriptedAnswer> script;
  std::vector<fc::PduHandle> taken;
  for (std::string& body : fc_fuzz::SplitAnswers(data, size)) {
    const std::string message = fc_fuzz::ShapeResponse(body, kProbeRequestId, kCommunity);
    fc::PduHandle pdu = fc_fuzz::ParseAsTheLibrary(message);
    CheckInPlace(message, pdu.get());
    script.push_back({std::move(body), pdu != nullptr});
    if (pdu) taken.push_back(std::move(pdu));
  }
  std::vector<const netsnmp_pdu*> answers;
  for (const auto& pdu : taken) answers.push_back(pdu.get());

  const feedercabinet_Data_t start = StartRecord();
  const auto cycles = fc_fuzz::ReferenceWalks(answers, start, kDataId);
  const auto published = Published(script, start, cycles.size());
  CheckRequests(cycles);
  CheckRecords(published, cycles, start);
  return 0;
}
