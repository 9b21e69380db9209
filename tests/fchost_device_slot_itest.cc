// fchost destroys a device from one thread while a worker calls into it:
// never while the worker's call is still on its way into the device, however
// long that way takes, and it never waits on a clock for it. The sign that a
// call is inside is the device's own first request to its cabinet, which
// fchost sees go out.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "host_side/cycle_runner.h"
#include "wire/datagram_tap.h"
#include "host_side/device_slot.h"
#include "host/smd_socket_device.h"
#include "sim/loopback_udp.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// What the test sees of the device from outside it.
struct Observed {
  std::atomic<bool> alive{true};
  std::atomic<bool> calledDead{false};  // a call reached a destroyed device
  std::atomic<int> destroyed{0};
  std::atomic<bool> cutShort{false};    // the call ended because of the destroy
};

// A device whose RefreshStatus takes `entry` before it is inside (as a call
// whose thread is held up on its way in), then, if `sends`, sends its
// request to `cabinet` and waits for an answer that never comes until its
// destructor stops it, as a walk to a silent agent does. Its destructor
// waits for a call that is inside, as the plug-in's does.
class SlowEntryDevice : public SMDSocketDevice {
 public:
  SlowEntryDevice(Observed& observed, milliseconds entry, bool sends, uint16_t cabinet)
      : observed_(observed), entry_(entry), sends_(sends), cabinet_(cabinet) {}
  ~SlowEntryDevice() override {
    std::unique_lock<std::mutex> lock(mutex_);
    stop_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return !inside_; });
    observed_.alive = false;
    ++observed_.destroyed;
  }

  int process_data(int, unsigned char*, int) override { return 0; }

  int RefreshStatus() override {
    std::this_thread::sleep_for(entry_);  // the way in: no member touched yet
    if (!observed_.alive) {
      observed_.calledDead = true;
      return 0;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    if (stop_) return 0;
    inside_ = true;
    if (sends_) {
      lock.unlock();
      Send();
      lock.lock();
      changed_.wait_for(lock, std::chrono::seconds(30), [this] { return stop_; });
      observed_.cutShort = stop_;
    }
    inside_ = false;
    changed_.notify_all();
    return 0;
  }

 private:
  void Send() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const sockaddr_in to = Loopback(cabinet_);
    ::sendto(fd, "x", 1, 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to));
    ::close(fd);
  }

  Observed& observed_;
  milliseconds entry_;
  bool sends_;
  uint16_t cabinet_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool stop_ = false;
  bool inside_ = false;

 public:
  static sockaddr_in Loopback(uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
  }
};

TEST(FchostDeviceSlot, DestroysOnlyOnceTheRunningCallIsInsideOrOver) {
  struct Case {
    const char* label;
    milliseconds entry;  // how long the call takes to get inside
    bool sends;          // false: the call ends by itself without a request
  };
  const Case cases[] = {
      {"a call that is inside at once", milliseconds(0), true},
      // Longer than the 100 ms an earlier fchost allowed a call to get in.
      {"a call held up on its way in", milliseconds(400), true},
      {"a call that ends without a request", milliseconds(300), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const sim::LoopbackUdpSocket cabinet;  // silent
    const sockaddr_in address = SlowEntryDevice::Loopback(cabinet.port());
    const auto watch = fchost::DatagramTap::Instance().Watch(
        reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    ASSERT_TRUE(watch);

    Observed observed;
    auto owned = std::make_unique<SlowEntryDevice>(observed, c.entry, c.sends, cabinet.port());
    SlowEntryDevice& device = *owned;
    fchost::DeviceSlot slot(fchost::Device(owned.release()), device);
    watch->OnSend([&slot] { slot.MarkEntered(); });
    {
      fchost::PollRunner runner(slot, 1, milliseconds(0));
      // As fchost does on a signal: the call has begun (or is about to).
      std::this_thread::sleep_for(milliseconds(20));
      const auto stop = Clock::now();
      runner.Stop();
      slot.Destroy();
      const auto took = Clock::now() - stop;
      runner.Join();
      EXPECT_LT(took, c.entry + std::chrono::seconds(5));
    }
    watch->OnSend(nullptr);
    fchost::DatagramTap::Instance().Unwatch(watch);
    EXPECT_FALSE(observed.calledDead);
    EXPECT_EQ(observed.destroyed, 1);
    EXPECT_EQ(observed.cutShort.load(), c.sends);
    EXPECT_EQ(watch->Snapshot().requests, c.sends ? 1u : 0u);
  }
}

TEST(FchostDeviceSlot, NoCallBeginsOnceTheDestroyHasBegunAndTwoDestroysMeet) {
  const sim::LoopbackUdpSocket cabinet;
  Observed observed;
  auto owned = std::make_unique<SlowEntryDevice>(observed, milliseconds(0), false, cabinet.port());
  SlowEntryDevice& device = *owned;
  fchost::DeviceSlot slot(fchost::Device(owned.release()), device);
  std::thread other([&slot] { slot.Destroy(); });
  slot.Destroy();
  other.join();
  EXPECT_EQ(observed.destroyed, 1);
  EXPECT_FALSE(slot.Call([](SMDSocketDevice& d) { d.RefreshStatus(); }));
  EXPECT_FALSE(observed.calledDead);
}

}  // namespace
