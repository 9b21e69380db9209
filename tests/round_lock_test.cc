/*
 * Runs cache loads and sample commits against one device from two threads while a third keeps
 * reading its record. Each writer stamps its records with its own id and a rising number k, so any
 * record seen can be rebuilt and checked for mixed contents. The observer logs the host calls, and
 * after the threads are joined the log is cut into passes of five calls. Interleaved rounds, lost
 * records or swapped order show up there.
 */
#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <gtest/gtest.h>

#include "support/round_observer.h"
#include "support/round_records.h"
#include "support/round_test_device.h"

namespace {

using round_test::Bytes;
using round_test::PatternRecord;
using round_test::RoundObserver;
using round_test::RoundTestDevice;

constexpr int kRounds = 150;
// The two ids tell the writers apart in the published records.
constexpr uint32_t kLoadId = 1;
constexpr uint32_t kCommitId = 2;
// The host calls of one round in order; the log is later compared with this in steps of its
// length.
const std::vector<std::string> kPass = {"SendSP", "Reset", "CheckThresholdBool",
                                        "DoBatchCheckThreshold", "SaveDeviceHistory"};

// Looks at month and day inside sample_time, which starts at byte 732 with a two-byte year. An
// all-zero stamp fails, as month 0 is out of range. The record has to be full length.
bool Stamped(const std::vector<unsigned char>& record) {
  const unsigned char* stamp = record.data() + 732;
  const unsigned month = stamp[2];
  return month >= 1 && month <= 12 && stamp[3] >= 1 && stamp[3] <= 31;
}

// The body (everything but sample_time) is one that a writer built whole.
bool WholeBody(const std::vector<unsigned char>& record, uint32_t* id, int* k) {
  // Reads the id and the first float, rebuilds the record that PatternRecord makes from them and
  // compares up to byte 732. If two writers' bytes were mixed, some would differ from the rebuilt
  // record. k survives the trip through float exactly, as it is at most kRounds. id and k are set
  // even when the result is false.
  std::memcpy(id, record.data(), sizeof(*id));
  float fill = 0;
  std::memcpy(&fill, record.data() + 4, sizeof(fill));
  *k = static_cast<int>(fill);
  const auto expected = Bytes(PatternRecord(*id, static_cast<float>(*k)));
  return (*id == kLoadId || *id == kCommitId) &&
         std::equal(record.begin(), record.begin() + 732, expected.begin());
}

// A cache load on one thread, commits on another, a host reader on a third:
// rounds never interleave, each publishes the record it put in place, and no
// reader ever sees a record that is not whole and stamped.
TEST(RoundLock, CacheLoadsAndCommitsRunWholeRoundsOneAtATime) {
  RoundTestDevice device;
  auto observer = std::make_shared<RoundObserver>();
  device.SetObserver(observer);
  device.b_mode_ = 5;
  device.upThresholdMap_["s"] = {"S001", 50.0f, 45.0f, false, 1};
  Json::Value values;
  values["s"] = 60;
  device.Stage(values);
  {
    // Loads one whole record before any thread starts, so the reader does not meet a record that
    // was never filled or stamped. Its k is 0, and the writers count on from 1.
    const feedercabinet_Data_t first = PatternRecord(kLoadId, 0.0f);
    ASSERT_TRUE(device.LoadFromCache(reinterpret_cast<const unsigned char*>(&first), 739));
  }
  // Drops the calls of that first load, which would otherwise add a pass to the count below.
  observer->Clear();

  std::atomic<int> badInsideRound{0};
  // Set before the threads start, so no thread can call it while it is being assigned.
  observer->onCall = [&](const HostCall& call) {
    // Reading the record back while the host is handed it gives the same.
    if (call.name == "SendSP" && device.RecordBytes() != call.bytes) ++badInsideRound;
  };

  std::atomic<bool> writersDone{false};
  std::atomic<int> reads{0};
  std::atomic<int> badReads{0};
  std::thread reader([&] {
    while (!writersDone.load()) {
      const auto record = device.RecordBytes();
      uint32_t id = 0;
      int k = 0;
      // The size test comes first because the other two read at fixed offsets without checking the
      // length.
      if (record.size() != 739 || !WholeBody(record, &id, &k) || !Stamped(record)) ++badReads;
      ++reads;
    }
  });
  std::thread loader([&] {
    for (int k = 1; k <= kRounds; ++k) {
      const feedercabinet_Data_t image = PatternRecord(kLoadId, static_cast<float>(k));
      device.LoadFromCache(reinterpret_cast<const unsigned char*>(&image), 739);
    }
  });
  std::thread sampler([&] {
    for (int k = 1; k <= kRounds; ++k) {
      device.CommitSample(PatternRecord(kCommitId, static_cast<float>(k)),
                          boost::posix_time::second_clock::local_time());
    }
  });
  loader.join();
  sampler.join();
  // Set after both writers are joined, so the reader covers the whole run and is joined only once
  // it can stop.
  writersDone = true;
  reader.join();

  EXPECT_EQ(badInsideRound.load(), 0);
  EXPECT_EQ(badReads.load(), 0);
  EXPECT_GT(reads.load(), 0);

  const auto calls = observer->Calls();
  // Five calls for each of 2 * 150 rounds make 1500; one skipped or repeated call changes the
  // total.
  ASSERT_EQ(calls.size(), kPass.size() * 2 * kRounds);
  // Holds the last k seen from each writer; both start at 0 to match the first expected value of
  // 1.
  std::map<uint32_t, int> lastK = {{kLoadId, 0}, {kCommitId, 0}};
  for (std::size_t start = 0; start < calls.size(); start += kPass.size()) {
    SCOPED_TRACE("pass at call " + std::to_string(start));
    for (std::size_t i = 0; i < kPass.size(); ++i) ASSERT_EQ(calls[start + i].name, kPass[i]);
    const auto& sent = calls[start].bytes;
    uint32_t id = 0;
    int k = 0;
    ASSERT_TRUE(WholeBody(sent, &id, &k));
    EXPECT_TRUE(Stamped(sent));
    EXPECT_EQ(k, lastK[id] + 1) << "writer " << id;  // each writer's records, in its order
    lastK[id] = k;
    // The last call of the pass, SaveDeviceHistory, has to carry the same bytes as its SendSP, so
    // the record did not change during the round.
    EXPECT_EQ(calls[start + kPass.size() - 1].bytes, sent);
  }
  // Together with the rise by one in each pass, this shows that all 150 records of each writer
  // were published.
  EXPECT_EQ(lastK[kLoadId], kRounds);
  EXPECT_EQ(lastK[kCommitId], kRounds);
}

}  // namespace
