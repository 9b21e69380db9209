// Destroyed by one host thread while another host call is inside the
// device (a cache load's round blocked in a host call, an InitSetting in the
// host's settings step): destruction waits for that call to return, and a
// call that begins meanwhile is refused at once. Where nothing waits, the
// held call runs on into the freed device (AddressSanitizer reports it).
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "record/feedercabinet_data.h"
#include "support/device_support.h"
#include "support/round_observer.h"
#include "support/scoped_workdir.h"

namespace {

using namespace std::chrono_literals;
using fc_test::ParseJson;

const char kRefused[] = "feedercabinet: RefreshStatus refused: the device is being destroyed\n";

// Standard error into a pipe for its extent, so that a test can wait for a
// line while the code under test is still running.
class StderrTap {
 public:
  StderrTap() {
    if (pipe2(fds_, O_CLOEXEC) != 0) throw std::runtime_error("pipe2");
    saved_ = dup(STDERR_FILENO);
    dup2(fds_[1], STDERR_FILENO);
  }
  ~StderrTap() {
    dup2(saved_, STDERR_FILENO);
    close(saved_);
    close(fds_[0]);
    close(fds_[1]);
  }
  StderrTap(const StderrTap&) = delete;
  StderrTap& operator=(const StderrTap&) = delete;

  // True once `text` has been written, false at `deadline`.
  bool WaitFor(const std::string& text, std::chrono::steady_clock::time_point deadline) {
    while (seen_.find(text) == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd reader{fds_[0], POLLIN, 0};
      if (poll(&reader, 1, static_cast<int>(left.count())) <= 0) continue;
      char buffer[4096];
      const ssize_t got = read(fds_[0], buffer, sizeof(buffer));
      if (got > 0) seen_.append(buffer, static_cast<std::size_t>(got));
    }
    return true;
  }

 private:
  int fds_[2] = {-1, -1};
  int saved_ = -1;
  std::string seen_;
};

// Whether thread `tid` of this process is asleep (blocked), by its state
// in /proc.
bool Sleeping(pid_t tid) {
  if (tid == 0) return false;
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const std::size_t end = text.rfind(')');  // the name may hold spaces and parentheses
  return end != std::string::npos && end + 2 < text.size() && text[end + 2] == 'S';
}

struct Case {
  const char* hostCall;  // where the call inside the device is held up
  bool byCacheLoad;      // the call is a cache load; else InitSetting
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.hostCall; }

Json::Value Setting() {
  return ParseJson(R"({"appSetting": {"b_mode": 5, "signal_values": 1},
      "thresholdSetting": {"a": {"ID": "A", "SignalName": "t1_c07", "UpValue": 250,
                                 "UpReconverValue": 245, "UpAlarmLevel": 2}}})");
}

std::vector<unsigned char> Image() {
  feedercabinet_Data_t record;
  std::memset(&record, 0, sizeof(record));
  record.t1_c07 = 251.0f;
  const auto* bytes = reinterpret_cast<const unsigned char*>(&record);
  return std::vector<unsigned char>(bytes, bytes + sizeof(record));
}

class DeviceDestroy : public testing::TestWithParam<Case> {};

TEST_P(DeviceDestroy, WaitsForTheCallInsideAndRefusesNewOnes) {
  const Case c = GetParam();
  fc_test::ScopedWorkDir workDir;
  auto host = std::make_shared<round_test::RoundObserver>();
  auto device = std::make_unique<fc_test::ProbeDevice>();
  fc_test::ProbeDevice* const raw = device.get();
  // No address: a poll that is let in returns at once.
  fc_test::Attach(*device, 258, "", host);
  ASSERT_TRUE(device->InitSetting(Setting()));
  host->Clear();

  StderrTap tap;
  std::promise<void> inside;
  std::atomic<bool> held{false};
  std::atomic<pid_t> destroyer{0};
  std::atomic<bool> gone{false};
  bool refusedMeanwhile = false;
  std::atomic<bool> released{false};  // the held host call has returned into the device
  host->onCall = [&](const HostCall& call) {
    if (call.name != c.hostCall || held.exchange(true)) return;
    inside.set_value();
    // Held until the destroying thread has finished (nothing waited for this
    // call: it goes on into freed memory) or sleeps, waiting for it.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!gone && !Sleeping(destroyer) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::yield();
    }
    // Meanwhile a call from another host thread is refused at once.
    while (!gone && !refusedMeanwhile && std::chrono::steady_clock::now() < deadline) {
      std::thread([raw] { raw->RefreshStatus(); }).join();
      refusedMeanwhile = tap.WaitFor(kRefused, std::chrono::steady_clock::now() + 100ms);
    }
    released = true;
  };

  auto call = std::async(std::launch::async, [&] {
    const std::vector<unsigned char> image = Image();
    return c.byCacheLoad ? raw->LoadFromCache(image.data(), static_cast<int>(image.size()))
                         : raw->InitSetting(Setting());
  });
  ASSERT_EQ(inside.get_future().wait_for(10s), std::future_status::ready);
  auto destroyed = std::async(std::launch::async, [&] {
    destroyer = gettid();
    device.reset();
    gone = true;
    return released.load();
  });
  ASSERT_EQ(call.wait_for(30s), std::future_status::ready);
  EXPECT_TRUE(call.get());
  ASSERT_EQ(destroyed.wait_for(30s), std::future_status::ready);
  EXPECT_TRUE(destroyed.get()) << "the device went while a call was inside it";
  EXPECT_TRUE(refusedMeanwhile) << "no call was refused while the device was being destroyed";
  // The held call ran to its end.
  const std::vector<std::string> names = host->Names();
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(names.back(), c.byCacheLoad ? "SaveDeviceHistory" : "InitSetting");
}

INSTANTIATE_TEST_SUITE_P(Table, DeviceDestroy,
                         testing::Values(Case{"SendSP", true}, Case{"CheckThresholdBool", true},
                                         Case{"SaveDeviceHistory", true},
                                         Case{"InitSetting", false}),
                         [](const testing::TestParamInfo<Case>& info) {
                           return std::string(info.param.hostCall);
                         });

}  // namespace
