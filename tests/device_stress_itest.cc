// Several devices, several host threads, everything a host may call, for a
// few seconds: a live agent, a silent port and a TCP peer that hangs up.
// Every record a host is handed must be whole, and nothing may crash or hang.
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <random>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/device_support.h"
#include "support/output_capture.h"
#include "support/scoped_workdir.h"
#include "support/snmp_cabinet_values.h"
#include "support/snmp_device.h"
#include "support/tcp_peer.h"

namespace fc_test {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t kDevices = 6;
constexpr int kHostThreads = 6;
constexpr auto kRunFor = 3s;
constexpr uint32_t kCacheId = 99;
const uint32_t kIds[] = {11, 12};

// One device and the host's view of it. The host never destroys a device
// that one of its threads is calling: `use` is shared by callers, exclusive
// for destroy and re-create.
struct Slot {
  std::shared_mutex use;
  std::unique_ptr<ProbeDevice> device;
  std::shared_ptr<RecordingObserver> host;
};

Json::Value RandomSetting(std::mt19937& random) {
  Json::Value setting(Json::objectValue);
  Json::Value& app = setting["appSetting"];
  const int modes[] = {0, 1, 3, 5};
  app["b_mode"] = modes[random() % 4];
  app["use_thread"] = random() % 3 == 0 ? 1 : 0;
  app["snmp_timeout_ms"] = 150;
  app["snmp_retries"] = 0;
  setting["thresholdSetting"]["s"]["ID"] = "A";
  setting["thresholdSetting"]["s"]["SignalName"] = "t1_c02";
  setting["thresholdSetting"]["s"]["UpValue"] = 1;
  setting["thresholdSetting"]["s"]["UpReconverValue"] = 0;
  setting["thresholdSetting"]["s"]["UpAlarmLevel"] = 1;
  return setting;
}

void Make(Slot& slot, const std::string& address) {
  slot.host = std::make_shared<RecordingObserver>();
  slot.device = std::make_unique<ProbeDevice>();
  Attach(*slot.device, kIds[0], address, slot.host);
  Json::Value setting(Json::objectValue);
  setting["appSetting"]["b_mode"] = 0;
  setting["appSetting"]["snmp_timeout_ms"] = 150;
  setting["appSetting"]["snmp_retries"] = 0;
  slot.device->InitSetting(setting);
}

// A record is whole when it is one of the two bodies a host can be handed,
// stamped with a data id it was given.
void ExpectWhole(const std::vector<unsigned char>& record, const std::vector<unsigned char>& agent,
                 const std::vector<unsigned char>& image) {
  ASSERT_EQ(record.size(), 739u);
  uint32_t id = 0;
  std::memcpy(&id, record.data(), sizeof(id));
  const auto body = Untimed(record);
  if (id == kCacheId) {
    EXPECT_EQ(body, Untimed(image));
  } else {
    EXPECT_TRUE(id == kIds[0] || id == kIds[1]) << id;
    EXPECT_EQ(body, Expect(agent, id));
  }
}

TEST(DeviceStress, HostThreadsDoingEverythingAtOnceSeeOnlyWholeRecords) {
  ScopedWorkDir workDir;
  const CabinetValues values = MappedValues(8);
  sim::SnmpdAgent agent(values.variables, "Vantor57", /*tcp=*/true);
  UdpSink silent;
  TcpPeer hangsUp(TcpPeer::Mode::kClose);
  const std::vector<std::string> addresses = {agent.Address(), agent.TcpAddress(),
                                              silent.Address(), hangsUp.Address()};
  std::vector<unsigned char> image(739, 0);
  std::memcpy(image.data(), &kCacheId, sizeof(kCacheId));
  for (std::size_t i = 4; i < 732; ++i) image[i] = static_cast<unsigned char>(i * 7);

  std::vector<Slot> slots(kDevices);
  std::vector<std::shared_ptr<RecordingObserver>> hosts;
  for (std::size_t i = 0; i < kDevices; ++i) {
    Make(slots[i], addresses[i % addresses.size()]);
    hosts.push_back(slots[i].host);
  }
  std::mutex hostsMutex;

  CapturedOutput quiet;  // the plug-in's lines, by the thousand
  const auto end = std::chrono::steady_clock::now() + kRunFor;
  std::atomic<int> calls{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kHostThreads; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 random(static_cast<unsigned>(t) * 7919u + 1u);
      while (std::chrono::steady_clock::now() < end) {
        Slot& slot = slots[random() % kDevices];
        const unsigned op = random() % 12;
        if (op == 0) {
          std::unique_lock<std::shared_mutex> exclusive(slot.use);
          slot.device.reset();
          Make(slot, addresses[random() % addresses.size()]);
          std::lock_guard<std::mutex> lock(hostsMutex);
          hosts.push_back(slot.host);
          continue;
        }
        std::shared_lock<std::shared_mutex> shared(slot.use);
        ProbeDevice& device = *slot.device;
        switch (op) {
          case 1:
          case 2:
          case 3:
            device.RefreshStatus();
            break;
          case 4:
          case 5:
            device.InitSetting(RandomSetting(random));
            break;
          case 6:
            device.LoadFromCache(image.data(), 739);
            break;
          case 7:
          case 8:
            device.SetAddress(addresses[random() % addresses.size()]);
            break;
          default:
            device.SetDataId(kIds[random() % 2]);
            break;
        }
        ++calls;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (Slot& slot : slots) slot.device.reset();
  quiet.Stop();

  EXPECT_GT(calls.load(), 0);
  std::size_t published = 0;
  for (const auto& host : hosts) {
    std::vector<unsigned char> last;
    for (const HostCall& call : host->Calls()) {
      if (call.name == "SendSP") {
        ExpectWhole(call.bytes, values.record, image);
        last = call.bytes;
        ++published;
      } else if (call.name == "SaveDeviceHistory") {
        EXPECT_EQ(call.bytes, last);  // the round saves what it published
      }
    }
  }
  EXPECT_GT(published, 0u);
}

}  // namespace
}  // namespace fc_test
