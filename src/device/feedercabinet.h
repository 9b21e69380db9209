#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <thread>

#include "base/mutex.h"
#include "base/thread_annotations.h"
#include "device/cycle_gate.h"
#include "snmp/request_shape.h"
#include "snmp/snmp_library.h"
#include "snmp/snmp_request.h"
#include "snmp/snmp_v3_keys.h"
#include "device/stop_signal.h"
#include "device/uni_data_device.h"
#include "host/smd_socket_device.h"
#include "record/feedercabinet_data.h"

// A power feeder cabinet read over SNMPv2c (or SNMPv3, opt-in): each cycle
// walks the cabinet's subtree and commits one fresh record. Cycles run on the
// device's own thread (appSetting.use_thread non-zero) or inside
// RefreshStatus.
//
// Threads: host threads may call InitSetting, RefreshStatus, LoadFromCache,
// the host setters and destroy at any time, from several threads at once.
// - At most one cycle runs at a time (cycleGate_): on the sampling thread once
//   one exists, else on the thread that calls RefreshStatus. A RefreshStatus
//   that finds a cycle running, or a sampling thread, returns at once. The
//   walk members (snmpHandle_ to lastOidLen_, walkShape_ and learned_)
//   belong to the cycle inside the gate.
// - settingsMutex_ guards snmpSession_ (the template), snmpV3_,
//   requestShape_, community_, peerName_, useThread_, sampleThread_ and
//   initDepth_. It is held only to copy or replace them (a settings change
//   derives the SNMPv3 keys under it): no host call and no other device lock
//   under it. A cycle takes one copy of the session,
//   address_ and dataId_ at its start (the host keeps those two whole on
//   every copy), so a change takes effect at the next cycle.
// - recordMutex_ (UniDataDevice) guards data_, b_mode_, updateTime_ and the
//   round's host members; it is held across a commit or a cache load and the
//   whole round that follows. The round's host calls (SendSP ...
//   SaveDeviceHistory) run under it; being recursive, it lets them call back
//   into the device on the same thread. mutex_ (UniDataDevice) guards the
//   tables, jsonData_ and signalValues_ and is taken only under recordMutex_
//   or alone; GenJsonData fills jsonData_ under it, inside the round.
// - The SNMP library's process-wide lock (fc::SnmpGlobalMutex) is taken only
//   inside the cycle's library calls, with no device lock held, and is
//   released during a session's socket send and receive, so the cycles of
//   many devices overlap their round trips.
// - No device lock is held across any other host call: InitSetting runs the
//   host's own SMDVDevice::InitSetting with none held, so the host may call
//   back into the device from inside it, on any thread.
// - A new sampling thread starts its first cycle only once no InitSetting is
//   running (initDepth_ is 0).
// - A stream peer's connect runs on a thread of its own that touches nothing
//   of the device (stream_transport.h); the cycle waits for it or stop_.
// - Destruction raises stop_ (which cuts a walk, an engine discovery or a
//   stream connect short), closes the gate, waits for the running cycle and
//   joins the thread before any member goes.
//   A class derived from this one calls StopSampling() first in its own
//   destructor, so that no cycle runs into its destroyed part.
class feedercabinet : public UniDataDevice<feedercabinet_Data_t, SMDSocketDevice, 0> {
 public:
  static constexpr std::size_t kMaxOidLen = 128;

  feedercabinet();
  ~feedercabinet() override;

  bool InitSetting(const Json::Value& setting) override;
  int process_data(int socketId, unsigned char* data, int length) override;
  int RefreshStatus() override;
  void RunCheckThreshold() override;
  // With appSetting.signal_values non-zero: the record's float fields become
  // the round's current values (jsonData_); otherwise nothing.
  void GenJsonData() override REQUIRES(recordMutex_);

  // One acquisition cycle; never throws for SNMP failures.
  void do_sample() REQUIRES(cycleGate_) EXCLUDES(settingsMutex_, recordMutex_, mutex_);
  // Body of the sampling thread: cycle, pause 5 s, until the device goes. An
  // exception of a cycle is reported on stderr and the schedule goes on.
  void sample_data(void* unused);

 protected:
  // Stops cycles for good and waits for the running one and the sampling
  // thread. Idempotent; never from a cycle's own thread.
  void StopSampling() EXCLUDES(settingsMutex_);

  // Community, timeout, retries and request shape from appSetting; defaults
  // otherwise.
  void ApplySessionSettings(const Json::Value& appSetting) REQUIRES(settingsMutex_);

  // Steps of do_sample (feedercabinet_sample.cc), inside the gate.
  enum class WalkEnd { kClean, kAbandoned };
  WalkEnd Walk(feedercabinet_Data_t& record, bool& stored, fc::ResponseInbox& inbox,
               const std::string& peer) REQUIRES(cycleGate_);
  // `lowered`: this is a retry after tooBig, with walkShape_ made smaller.
  bool RequestNext(fc::ResponseInbox& inbox, const std::string& peer, bool lowered = false)
      REQUIRES(cycleGate_);
  // Frees the PDUs and closes the session.
  void ReleaseWalk() REQUIRES(cycleGate_);
  // The walk-failure line on stderr.
  static void WalkFailed(const std::string& peer, int status, long errstat);

  netsnmp_session snmpSession_ GUARDED_BY(settingsMutex_);
  fc::RequestShape requestShape_ GUARDED_BY(settingsMutex_);
  fc::SessionHandle snmpHandle_ GUARDED_BY(cycleGate_);
  fc::PduHandle requestPdu_ GUARDED_BY(cycleGate_);
  fc::PduHandle responsePdu_ GUARDED_BY(cycleGate_);
  netsnmp_variable_list* currentVar_ GUARDED_BY(cycleGate_) = nullptr;
  // Set by the constructor, read only after.
  oid rootOid_[kMaxOidLen];
  std::size_t rootOidLen_ = 0;
  oid lastOid_[kMaxOidLen] GUARDED_BY(cycleGate_);
  std::size_t lastOidLen_ GUARDED_BY(cycleGate_) = 0;
  // The shape of this cycle's requests, and the size kept after tooBig.
  fc::RequestShape walkShape_ GUARDED_BY(cycleGate_);
  fc::LearnedRepetitions learned_ GUARDED_BY(cycleGate_);
  std::unique_ptr<std::thread> sampleThread_ GUARDED_BY(settingsMutex_);
  int useThread_ GUARDED_BY(settingsMutex_) = 0;
  int signalValues_ GUARDED_BY(mutex_) = 0;  // appSetting.signal_values

  // SNMP version and SNMPv3 user with its derived keys; copied by a cycle.
  fc::V3Credentials snmpV3_ GUARDED_BY(settingsMutex_);
  // Storage the session template points into.
  std::string community_ GUARDED_BY(settingsMutex_);
  std::string peerName_ GUARDED_BY(settingsMutex_);
  fc::Mutex settingsMutex_;
  fc::CondVar initChanged_;  // initDepth_ fell, or the stop came
  int initDepth_ GUARDED_BY(settingsMutex_) = 0;  // InitSetting calls running now
  CycleGate cycleGate_;
  StopSignal stop_;

 private:
  // Counts one running InitSetting for its whole extent.
  class InitScope;
  // Waits for initDepth_ 0; false when the stop came first.
  bool WaitForSettings() EXCLUDES(settingsMutex_);
};
