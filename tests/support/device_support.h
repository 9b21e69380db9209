#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <json/value.h>

#include "device/feedercabinet.h"
#include "host/recording_observer.h"
#include "sim/loopback_udp.h"
#include "support/process_census.h"  // ThreadCount, for the schedule checks

namespace fc_test {

// A feedercabinet with its inner state opened up for checks.
class ProbeDevice : public feedercabinet {
 public:
  ~ProbeDevice() override { StopSampling(); }

  using feedercabinet::b_mode_;
  using feedercabinet::client_;
  using feedercabinet::data_;
  using feedercabinet::dataReady_;
  using feedercabinet::jsonData_;
  using feedercabinet::recordMutex_;
  using feedercabinet::rootOid_;
  using feedercabinet::rootOidLen_;
  using feedercabinet::sampleThread_;
  using feedercabinet::snmpSession_;
  using feedercabinet::stop_;
  using feedercabinet::updateTime_;
  using feedercabinet::settings_;
  using feedercabinet::settingsMutex_;
  using feedercabinet::alarmIdMap_;
  using feedercabinet::signalNameMap_;
  using feedercabinet::alarmSignalIdMap_;
  using feedercabinet::upThresholdMap_;
  using feedercabinet::up2ThresholdMap_;
  using feedercabinet::lowThresholdMap_;
  using feedercabinet::low2ThresholdMap_;
  using feedercabinet::aiSignalIdMap_;
  using feedercabinet::mutex_;

  std::vector<unsigned char> RecordBytes() const;
};

// What a host does before InitSetting.
void Attach(SMDSocketDevice& device, uint32_t dataId, const std::string& address,
            std::shared_ptr<HostObserver> observer);

// One JSON value and nothing after it; throws std::invalid_argument
// otherwise.
Json::Value ParseJson(const std::string& text);

// A silent "agent" on a loopback UDP port: it receives requests and never
// answers, so a device pointed at it times out after sending.
class UdpSink {
 public:
  // "udp:127.0.0.1:PORT", as the host gives a device its address.
  std::string Address() const;
  // True when a datagram arrives within `timeout`; it goes to `datagram`.
  bool Receive(std::chrono::milliseconds timeout, std::string* datagram = nullptr);
  // Datagrams that arrive within `window`.
  std::size_t CountFor(std::chrono::milliseconds window);

 private:
  sim::LoopbackUdpSocket socket_;
};

}  // namespace fc_test
