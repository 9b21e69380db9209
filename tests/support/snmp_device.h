#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include <json/value.h>

#include "host/recording_observer.h"
#include "support/device_support.h"
#include "support/hostile_ber.h"
#include "support/output_capture.h"  // StderrCapture, for the walk's report lines

namespace fc_test {

// The walk root, and names below it.
ber::Oid Root();
ber::Oid Under(std::initializer_list<unsigned long> suffix);
// root.table.1.column.row
ber::Oid Cell(unsigned table, unsigned column, unsigned long row = 4113);

// A device set up as a host would, pointed at `address`, with `appSetting`
// merged over: poll mode, no configuration tables, a short timeout and no
// retries.
struct SnmpDevice {
  std::shared_ptr<RecordingObserver> observer;
  std::unique_ptr<ProbeDevice> device;
};
SnmpDevice MakeSnmpDevice(const std::string& address, const Json::Value& appSetting = Json::Value(),
                          uint32_t dataId = 258);

// appSetting keys of an SNMPv3 device; empty protocols and passphrases are
// left out.
Json::Value V3App(const std::string& user, const std::string& level,
                  const std::string& auth = "", const std::string& authPass = "",
                  const std::string& priv = "", const std::string& privPass = "");

// Runs one RefreshStatus cycle; the plug-in's report lines it wrote to
// standard error (StderrCapture::Lines).
std::vector<std::string> CycleReports(ProbeDevice& device);

// Destroys `device` while capturing standard error: how long the
// destructor took, and the plug-in's report lines (StderrCapture::Lines).
struct Destruction {
  std::chrono::steady_clock::duration elapsed;
  std::vector<std::string> lines;
};
Destruction DestroyTimed(std::unique_ptr<ProbeDevice> device);

// The records the device handed to the host with SendSP, in order.
std::vector<std::vector<unsigned char>> SentRecords(const RecordingObserver& observer);

float FloatAt(const std::vector<unsigned char>& record, std::size_t offset);
std::string TextAt(const std::vector<unsigned char>& record, std::size_t offset);

}  // namespace fc_test
