/*
 * Loads stored record images into a device and checks what reaches the record and the recording
 * host. A load of exactly 739 bytes replaces the record, marks the data ready and runs one round,
 * which stamps the time and hands the record to the host; another length changes nothing. Record
 * access is serialised by recordMutex_, which the later tests check by holding it themselves and
 * by reading on one thread while another loads.
 */
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "host/ttime.h"
#include "support/device_support.h"
#include "support/output_capture.h"
#include "support/scoped_workdir.h"

namespace {

using fc_test::ParseJson;
using fc_test::ProbeDevice;

// An image whose every byte differs from a fresh record's.
std::vector<unsigned char> Image(std::size_t size, unsigned char seed) {
  std::vector<unsigned char> image(size);
  // Seeds up to 50 keep the sum within 1 to 250, so no byte wraps round to 0.
  for (std::size_t i = 0; i < size; ++i) image[i] = static_cast<unsigned char>(seed + i % 200 + 1);
  return image;
}

class DeviceCache : public testing::Test {
 protected:
  // Attaching and configuring come first, then Clear() drops whatever the host recorded, so the
  // tests see only their own calls.
  DeviceCache() {
    fc_test::Attach(device_, 258, agent_.Address(), host_);
    device_.InitSetting(ParseJson(R"({"appSetting":{"b_mode":7}})"));
    host_->Clear();
  }
  // Members are destroyed in reverse order, so the device goes first, while its host, agent socket
  // and working directory still exist.
  fc_test::ScopedWorkDir workDir_;
  fc_test::UdpSink agent_;
  std::shared_ptr<RecordingObserver> host_ = std::make_shared<RecordingObserver>();
  ProbeDevice device_;
};

// Any length but 739 is refused, in both forms: record, readiness and round
// untouched.
TEST_F(DeviceCache, RefusesEveryOtherLength) {
  const std::vector<unsigned char> before = device_.RecordBytes();
  // 740 bytes cover the longest length tried, so even a load wrongly accepted would stay inside
  // the buffer.
  const std::vector<unsigned char> big = Image(740, 9);
  for (int length : {738, 740, 0, -1, -739}) {
    SCOPED_TRACE(length);
    EXPECT_FALSE(device_.LoadFromCache(big.data(), length));
    // A negative length has no string form; cast to size_t it would become a huge size.
    if (length >= 0) {
      const std::string text(reinterpret_cast<const char*>(big.data()),
                             static_cast<std::size_t>(length));
      EXPECT_FALSE(device_.LoadFromCache(text));
    }
  }
  EXPECT_EQ(device_.RecordBytes(), before);
  EXPECT_FALSE(device_.dataReady_);
  EXPECT_TRUE(host_->Calls().empty());
}

TEST_F(DeviceCache, TakesAWholeImageAndRunsTheRound) {
  for (bool textForm : {false, true}) {
    SCOPED_TRACE(textForm ? "string form" : "byte form");
    host_->Clear();
    // The seeds differ so that the second pass cannot succeed on what the first left behind: byte
    // 0 is 1, then 51.
    const std::vector<unsigned char> image = Image(739, textForm ? 50 : 0);
    const bool loaded =
        textForm ? device_.LoadFromCache(std::string(image.begin(), image.end()))
                 : device_.LoadFromCache(image.data(), static_cast<int>(image.size()));
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(device_.dataReady_);

    // Taken as stored, data_id included; the round restamps sample_time.
    const std::vector<unsigned char> record = device_.RecordBytes();
    ASSERT_EQ(record.size(), 739u);
    // Only the first 732 bytes can match the image; the remaining 7 are the time written by the
    // round.
    EXPECT_TRUE(std::equal(image.begin(), image.begin() + 732, record.begin()));
    const ttime stamp = get_ttime(device_.updateTime_);
    EXPECT_TRUE(std::equal(stamp.begin(), stamp.end(), record.begin() + 732));
    EXPECT_NE(stamp, ttime{});

    ASSERT_EQ(host_->Count("SendSP"), 1u);
    ASSERT_EQ(host_->Count("SaveDeviceHistory"), 1u);
    for (const auto& call : host_->Calls()) {
      if (call.name == "SendSP") {
        EXPECT_EQ(call.args["channel"].asInt(), 0);
        EXPECT_EQ(call.args["length"].asUInt(), 739u);
        EXPECT_FALSE(call.args["force"].asBool());
        // The record read after the load already has the new stamp, so equality shows that
        // stamping comes before the host call.
        EXPECT_EQ(call.bytes, record);
      } else if (call.name == "SaveDeviceHistory") {
        EXPECT_EQ(call.args["length"].asUInt(), 739u);
        EXPECT_EQ(call.bytes, record);
      }
    }
  }
}

// Host reads, cache loads and settings all wait for the record lock, the
// one a cycle's commit and its round hold.
struct LockedOp {
  const char* name;
  std::function<void(ProbeDevice&)> run;
};

// GoogleTest finds this by argument-dependent lookup and prints the name instead of the object's
// raw bytes.
void PrintTo(const LockedOp& op, std::ostream* out) { *out << op.name; }

class DeviceRecordLock : public DeviceCache, public testing::WithParamInterface<LockedOp> {};

TEST_P(DeviceRecordLock, WaitsForTheRecordLock) {
  device_.recordMutex_.Lock();
  auto done = std::async(std::launch::async, [&] { GetParam().run(device_); });
  // The timeout shows that the call is blocked. This must stay an EXPECT: returning here would
  // leave the lock held while the destructor of done waits for the blocked thread, and the test
  // would hang.
  EXPECT_EQ(done.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  device_.recordMutex_.Unlock();
  EXPECT_EQ(done.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  // Rethrows an exception from the operation, which would otherwise go unnoticed.
  done.get();
}

INSTANTIATE_TEST_SUITE_P(
    Ops, DeviceRecordLock,
    testing::Values(
        LockedOp{"ReadRecord", [](ProbeDevice& d) { d.RecordBytes(); }},
        LockedOp{"LoadFromCache",
                 [](ProbeDevice& d) {
                   const auto image = Image(739, 3);
                   d.LoadFromCache(image.data(), 739);
                 }},
        LockedOp{"InitSetting",
                 [](ProbeDevice& d) { d.InitSetting(ParseJson(R"({"appSetting":{"b_mode":7}})")); }}),
    [](const testing::TestParamInfo<LockedOp>& info) { return std::string(info.param.name); });

// A reader on another thread only ever sees one image or the other.
TEST_F(DeviceCache, ReadersNeverSeeAHalfLoadedImage) {
  device_.SetObserver(nullptr);
  // 0xAA and 0x55 differ in every bit, so a mix of the two images matches neither.
  const std::vector<unsigned char> a(739, 0xAA);
  const std::vector<unsigned char> b(739, 0x55);
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    while (!stop.load()) {
      const std::vector<unsigned char> record = device_.RecordBytes();
      const bool isA = std::equal(record.begin(), record.begin() + 732, a.begin());
      const bool isB = std::equal(record.begin(), record.begin() + 732, b.begin());
      // The state before the first load: data id 258 is 0x0102, stored low byte first as 02 01.
      const bool isFirst = record[0] == 0x02 && record[1] == 0x01 && record[4] == 0;
      if (!isA && !isB && !isFirst) ++torn;
    }
  });
  fc_test::CapturedOutput quiet;  // each round logs a line
  for (int i = 0; i < 300; ++i) {
    const auto& image = i % 2 ? a : b;
    // EXPECT, not ASSERT: leaving the test before join() would destroy a running std::thread and
    // terminate the process.
    EXPECT_TRUE(device_.LoadFromCache(image.data(), 739));
  }
  // Must come before join(), since the reader loops until it sees the flag.
  stop = true;
  reader.join();
  EXPECT_EQ(torn.load(), 0);
}

}  // namespace
