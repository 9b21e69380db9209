// A host that forks while its devices poll over UDP: in the child, the
// devices it makes and the idle ones it keeps cycle as in the parent, and
// the parent goes on.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/child_exit.h"
#include "support/snmp_cabinet_values.h"
#include "support/snmp_device.h"

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
// ThreadSanitizer ends a child forked from a process with threads once the
// child starts one, as the child's engines and sampling thread must.
extern "C" const char* __tsan_default_options() { return "die_after_fork=0"; }
#endif
#endif

namespace fc_test {
namespace {

using namespace std::chrono_literals;

// What the child found wrong, one bit each.
enum ChildFault : int {
  kKeptDidNotPublish = 1,
  kMadeDidNotPublish = 2,
  kMadeThreadDidNotPublish = 4,
  kThrew = 8,
};

bool Published(const SnmpDevice& device, std::size_t count, const CabinetValues& values,
               uint32_t dataId) {
  const auto sent = SentRecords(*device.observer);
  return sent.size() == count && Untimed(sent.back()) == Expect(values.record, dataId);
}

// The child's part; its exit code is the faults it found.
int InChild(const std::string& address, std::vector<SnmpDevice>& kept, SnmpDevice& sampler,
            const CabinetValues& values) {
  int faults = 0;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    const std::size_t before = kept[i].observer->Count("SendSP");
    kept[i].device->RefreshStatus();
    if (!Published(kept[i], before + 1, values, 100 + static_cast<uint32_t>(i))) {
      faults |= kKeptDidNotPublish;
    }
  }
  SnmpDevice made = MakeSnmpDevice(address, Json::Value(), 400);
  made.device->RefreshStatus();
  if (!Published(made, 1, values, 400)) faults |= kMadeDidNotPublish;
  Json::Value threaded(Json::objectValue);
  threaded["use_thread"] = 1;
  SnmpDevice madeThread = MakeSnmpDevice(address, threaded, 401);
  if (!madeThread.observer->WaitFor("SendSP", 1, 10s) || !Published(madeThread, 1, values, 401)) {
    faults |= kMadeThreadDidNotPublish;
  }
  // The parent's sampling thread is not here: the device goes without
  // waiting for it (or hangs the child).
  sampler.device->RefreshStatus();
  sampler.device.reset();
  return faults;
}

// Host threads that keep devices of their own cycling, in and out of the
// library's calls and the engines, until told to stop.
class BusyPollers {
 public:
  BusyPollers(const std::string& address, int count) {
    for (int i = 0; i < count; ++i) {
      threads_.emplace_back([this, address, i] {
        SnmpDevice device = MakeSnmpDevice(address, Json::Value(), 300 + static_cast<uint32_t>(i));
        while (!stop_.load()) {
          device.device->RefreshStatus();
          ++cycles_;
        }
      });
    }
  }
  ~BusyPollers() {
    stop_.store(true);
    for (std::thread& thread : threads_) thread.join();
  }
  int cycles() const { return cycles_.load(); }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<int> cycles_{0};
  std::vector<std::thread> threads_;
};

TEST(DeviceFork, DevicesMadeOrKeptInAForkedChildCycleAsInTheParent) {
  constexpr int kForks = 3;
  const CabinetValues values = MappedValues(5);
  sim::SnmpdAgent agent(values.variables);
  // Enough devices that both engines have loop threads and conversations.
  std::vector<SnmpDevice> kept;
  for (uint32_t i = 0; i < 6; ++i) {
    kept.push_back(MakeSnmpDevice(agent.Address(), Json::Value(), 100 + i));
    kept.back().device->RefreshStatus();
    ASSERT_TRUE(Published(kept.back(), 1, values, 100 + i)) << i;
  }
  Json::Value threaded(Json::objectValue);
  threaded["use_thread"] = 1;
  SnmpDevice sampler = MakeSnmpDevice(agent.Address(), threaded, 200);
  ASSERT_TRUE(sampler.observer->WaitFor("SendSP", 1, 20s));

  BusyPollers busy(agent.Address(), 4);
  for (int fork = 0; fork < kForks; ++fork) {
    SCOPED_TRACE(fork);
    const int before = busy.cycles();
    while (busy.cycles() < before + 8) std::this_thread::sleep_for(1ms);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      int faults = kThrew;
      try {
        faults = InChild(agent.Address(), kept, sampler, values);
      } catch (...) {
      }
      _exit(faults);
    }
    const std::optional<int> status = WaitForChild(child, 30s);
    if (!status) {
      kill(child, SIGKILL);
      WaitForChild(child, 10s);
      FAIL() << "the child hung";
    }
    ASSERT_TRUE(WIFEXITED(*status)) << "the child ended with status " << *status;
    EXPECT_EQ(WEXITSTATUS(*status), 0) << "faults (ChildFault bits)";
  }
  // The parent's own devices go on.
  for (uint32_t i = 0; i < kept.size(); ++i) {
    kept[i].device->RefreshStatus();
    EXPECT_TRUE(Published(kept[i], 2, values, 100 + i)) << i;
  }
}

}  // namespace
}  // namespace fc_test
