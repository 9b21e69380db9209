/*
 * Helpers for driving a device without a real host or agent: attaching it, reading its record as
 * bytes, parsing settings and catching its requests on a loopback socket. The socket helpers wait
 * in poll before they read, so a silent device costs no more than the time given.
 */
#include "support/device_support.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <sstream>
#include <stdexcept>

#include <json/reader.h>

namespace fc_test {

std::vector<unsigned char> ProbeDevice::RecordBytes() const {
  // Held for the whole copy, so a sampling thread that takes the same lock cannot change the
  // record halfway.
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
  // Without this, text after the first value would be ignored and a mistyped setting in a test
  // could go unnoticed.
  builder["failIfExtra"] = true;
  std::istringstream in(text);
  Json::Value value;
  std::string errors;
  if (!Json::parseFromStream(builder, in, &value, &errors)) {
    throw std::invalid_argument("bad JSON in test: " + text + ": " + errors);
  }
  return value;
}

std::string UdpSink::Address() const { return sim::LoopbackAddress(socket_.port()); }

bool UdpSink::Receive(std::chrono::milliseconds timeout, std::string* datagram) {
  pollfd waiter{socket_.fd(), POLLIN, 0};
  if (poll(&waiter, 1, static_cast<int>(timeout.count())) <= 0) return false;
  // Larger than the largest UDP payload, so no datagram is cut short. An empty one gives 0 from
  // recv and still counts as received.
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
    // Each wait gets only what is left of the window: with 500 ms and a datagram at 200 ms, the
    // next wait is at most 300 ms.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    if (Receive(left)) ++count;
  }
  return count;
}

}  // namespace fc_test
