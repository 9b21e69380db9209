#include "support/device_support.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <json/reader.h>

namespace fc_test {

std::vector<unsigned char> ProbeDevice::RecordBytes() const {
  fc::RecursiveMutexLock lock(recordMutex_);
  const auto* bytes = reinterpret_cast<const unsigned char*>(&data_);
  return std::vector<unsigned char>(bytes, bytes + sizeof(data_));
}

void Attach(SMDSocketDevice& device, uint32_t dataId, const std::string& address,
            std::shared_ptr<HostObserver> observer) {
  device.SetDataId(dataId);
  device.SetAddress(address);
  device.SetBAOSettings({});
  device.SetObserver(std::move(observer));
}

Json::Value ParseJson(const std::string& text) {
  Json::CharReaderBuilder builder;
  builder["failIfExtra"] = true;
  std::istringstream in(text);
  Json::Value value;
  std::string errors;
  if (!Json::parseFromStream(builder, in, &value, &errors)) {
    throw std::invalid_argument("bad JSON in test: " + text + ": " + errors);
  }
  return value;
}

std::size_t ThreadCount() {
  // ThreadSanitizer starts a helper thread of its own when the process makes
  // its first thread. Make that happen before the first count, so that counts
  // differ by the process's own threads only; the thread that does it must
  // be gone from the list too, which can take a moment after its join.
  static std::once_flag helpers;
  std::call_once(helpers, [] {
    pid_t tid = 0;
    std::thread([&tid] { tid = gettid(); }).join();
    const std::string entry = "/proc/self/task/" + std::to_string(tid);
    for (int i = 0; i < 1000 && std::filesystem::exists(entry); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  // A joined thread can stay listed for a moment after its join: take the
  // count once it holds still.
  const auto count = [] {
    std::size_t listed = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/self/task")) {
      ++listed;
    }
    return listed;
  };
  std::size_t last = count();
  for (int i = 0; i < 50; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const std::size_t now = count();
    if (now == last) break;
    last = now;
  }
  return last;
}

std::string UdpSink::Address() const { return sim::LoopbackAddress(socket_.port()); }

bool UdpSink::Receive(std::chrono::milliseconds timeout, std::string* datagram) {
  pollfd waiter{socket_.fd(), POLLIN, 0};
  if (poll(&waiter, 1, static_cast<int>(timeout.count())) <= 0) return false;
  char buffer[65536];
  const ssize_t got = recv(socket_.fd(), buffer, sizeof(buffer), 0);
  if (got < 0) return false;
  if (datagram != nullptr) datagram->assign(buffer, static_cast<std::size_t>(got));
  return true;
}

std::size_t UdpSink::CountFor(std::chrono::milliseconds window) {
  const auto end = std::chrono::steady_clock::now() + window;
  std::size_t count = 0;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    if (Receive(left)) ++count;
  }
  return count;
}

}  // namespace fc_test
