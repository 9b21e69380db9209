#include <cstdio>
#include <cstring>
#include <string>

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include "device/feedercabinet.h"
#include "record/field_map.h"

// Where the client's walk puts the subtree's variables: a private record,
// begun from the device's, which becomes the device's only when the walk
// ends cleanly.
class feedercabinet::RecordSink : public fc::WalkSink {
 public:
  RecordSink(feedercabinet& device, uint32_t dataId) : device_(device), dataId_(dataId) {}

  // On the cycle's own thread, before the first request.
  void Begin() override {
    {
      fc::RecursiveMutexLock lock(device_.recordMutex_);
      std::memcpy(&record_, &device_.data_, sizeof(record_));
    }
    std::memcpy(&record_.data_id, &dataId_, sizeof(dataId_));
  }

  // On the thread that moves the walk's messages; touches only the sink.
  void Take(const fc::WalkVariable& variable) override {
    const fc::FieldEntry* entry = fc::FindField(variable.suffix, variable.suffixLength);
    if (entry != nullptr &&
        fc::ApplyField(*entry, variable.type, variable.value, variable.valueLength, record_)) {
      stored_ = true;
    }
  }

  const feedercabinet_Data_t& record() const { return record_; }
  bool stored() const { return stored_; }

 private:
  feedercabinet& device_;
  const uint32_t dataId_;
  feedercabinet_Data_t record_;
  bool stored_ = false;
};

void feedercabinet::do_sample() {
  // Copies, so that InitSetting may change the settings while the walk runs.
  fc::WalkRequest request;
  uint32_t dataId = 0;
  {
    fc::MutexLock lock(settingsMutex_);
    request.session = snmpSession_;
    request.community = settings_.community;
    request.v3 = settings_.v3;
    request.keys = settings_.keys;
    request.shape = settings_.shape;
    request.peer = address_;
    dataId = dataId_;
  }
  if (request.peer.empty()) return;
  request.root = rootOid_;
  request.rootLength = rootOidLen_;
  RecordSink sink(*this, dataId);
  const fc::WalkResult result = client_.Walk(std::move(request), sink, stop_);
  // Written here, on the cycle's own thread with no lock held, whichever
  // thread moved the walk's messages.
  fc::WriteLines(result);
  // A device being destroyed takes no more rounds.
  if (result.end != fc::WalkEnd::kClean || result.stopped || !sink.stored()) return;
  CommitSample(sink.record(), boost::posix_time::second_clock::local_time());
}
