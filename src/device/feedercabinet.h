#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "device/snmp_library.h"
#include "device/snmp_request.h"
#include "device/stop_signal.h"
#include "device/uni_data_device.h"
#include "host/smd_socket_device.h"
#include "record/feedercabinet_data.h"

// A power feeder cabinet read over SNMPv2c: each cycle walks the cabinet's
// subtree and commits one fresh record. Cycles run on the device's own
// thread (appSetting.use_thread non-zero) or inside RefreshStatus.
class feedercabinet : public UniDataDevice<feedercabinet_Data_t, SMDSocketDevice, 0> {
 public:
  static constexpr std::size_t kMaxOidLen = 128;

  feedercabinet();
  // Stops and joins the sampling thread first: no cycle outlives the device.
  ~feedercabinet() override;

  bool InitSetting(const Json::Value& setting) override;
  int process_data(int socketId, unsigned char* data, int length) override;
  int RefreshStatus() override;
  void RunCheckThreshold() override;

  // One acquisition cycle; never throws for SNMP failures.
  void do_sample();
  // Body of the sampling thread: cycle, pause 5 s, until the device goes. An
  // exception of a cycle is reported on stderr and the schedule goes on.
  void sample_data(void* unused);

 protected:
  // Community, timeout and retries from appSetting; defaults otherwise.
  void ApplySessionSettings(const Json::Value& appSetting);

  // Steps of do_sample (feedercabinet_sample.cc); only the cycle's thread
  // touches the walk members.
  enum class WalkEnd { kClean, kAbandoned };
  WalkEnd Walk(feedercabinet_Data_t& record, bool& stored, fc::ResponseInbox& inbox,
               const std::string& peer);
  bool RequestNext(fc::ResponseInbox& inbox, const std::string& peer);
  // Frees the PDUs and closes the session.
  void ReleaseWalk();

  netsnmp_session snmpSession_;
  fc::SessionHandle snmpHandle_;
  fc::PduHandle requestPdu_;
  fc::PduHandle responsePdu_;
  netsnmp_variable_list* currentVar_ = nullptr;
  oid rootOid_[kMaxOidLen];
  std::size_t rootOidLen_ = 0;
  oid lastOid_[kMaxOidLen];
  std::size_t lastOidLen_ = 0;
  std::unique_ptr<std::thread> sampleThread_;
  int useThread_ = 0;

  // Storage the session settings point into.
  std::string community_;
  std::string peerName_;
  // Held for the whole of InitSetting; a cycle takes it to read its settings,
  // so the first cycle of a new thread waits for InitSetting to finish.
  // Taken before recordMutex_, never while holding it.
  std::mutex settingsMutex_;
  // Held by a cycle that RefreshStatus runs; the destructor takes it after
  // raising stop_, so a host thread's cut-short cycle ends before the device.
  std::mutex pollMutex_;
  StopSignal stop_;
};
