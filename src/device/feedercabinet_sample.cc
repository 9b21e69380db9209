#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include "device/feedercabinet.h"
#include "record/field_map.h"

void feedercabinet::CopyRecord(feedercabinet_Data_t& record) {
  fc::RecursiveMutexLock lock(recordMutex_);
  std::memcpy(&record, &data_, sizeof(record));
}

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
  // The walk fills a private record, begun from the device's, which becomes
  // the device's only when the walk ends cleanly. `take` runs on whatever
  // thread moves the walk's messages and touches only these two.
  feedercabinet_Data_t record;
  bool stored = false;
  const fc::WalkSink sink{
      [this, &record, dataId] {
        CopyRecord(record);
        std::memcpy(&record.data_id, &dataId, sizeof(dataId));
      },
      [&record, &stored](const fc::WalkVariable& variable) {
        const fc::FieldEntry* entry = fc::FindField(variable.suffix, variable.suffixLength);
        if (entry != nullptr &&
            fc::ApplyField(*entry, variable.type, variable.value, variable.valueLength, record)) {
          stored = true;
        }
      }};
  const fc::WalkResult result = client_.Walk(std::move(request), sink, stop_);
  // A device being destroyed writes no more lines and takes no more rounds:
  // what its cut walk met says nothing of the cabinet.
  if (result.stopped) return;
  // Written here, on the cycle's own thread with no lock held, whichever
  // thread moved the walk's messages.
  fc::WriteLines(result.lines);
  if (result.end != fc::WalkEnd::kClean || !stored) return;
  CommitSample(record, boost::posix_time::second_clock::local_time());
}
