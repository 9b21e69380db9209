#pragma once

#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <string>
#include <thread>

#include "base/mutex.h"
#include "base/thread_annotations.h"
#include "device/cycle_gate.h"
#include "device/device_settings.h"
#include "snmp/snmp_client.h"
#include "device/uni_data_device.h"
#include "host/smd_socket_device.h"
#include "record/feedercabinet_data.h"

// A power feeder cabinet read over SNMPv2c (or SNMPv3, opt-in): each cycle
// walks the cabinet's subtree and commits one fresh record. Cycles run on the
// device's own thread (appSetting.use_thread non-zero) or inside
// RefreshStatus.
//
// Threads: host threads may call InitSetting, RefreshStatus, LoadFromCache,
// RoundDone, the host setters and destroy at any time, from several threads
// at once.
// - At most one cycle runs at a time (cycleGate_, a capability): on the
//   sampling thread once one exists, else on the thread that calls
//   RefreshStatus. A RefreshStatus that finds a cycle running, or a sampling
//   thread, returns at once. client_ (the walk's state, kept from cycle to
//   cycle) is GUARDED_BY the gate. The client (snmp_client.h) moves a
//   datagram peer's messages on one of the exchange engine's threads while
//   the cycle's thread waits: there it calls only the cycle's sink's `take`,
//   which touches the cycle's private record alone; `begin`, which copies
//   data_ under recordMutex_ (CopyRecord), runs on the cycle's thread. No
//   call comes once the walk has returned; the cycle's lines (written with
//   no device lock held; none when the stop cut the cycle short), its
//   commit and its round then follow on the cycle's own thread, with no
//   host call and no line from the engine's.
// - settingsMutex_ guards settings_ (one DeviceSettings value, replaced
//   whole), snmpSession_ (the template made from it), peerName_,
//   sampleThread_ and initDepth_. It is held only to read, copy or replace
//   them (a settings read derives the SNMPv3 keys under it): no host call
//   and no other device lock under it. A cycle takes one copy of the
//   settings, address_ and dataId_ at its start (the host keeps those two
//   whole on every copy), so a change takes effect at the next cycle.
// - recordMutex_ (UniDataDevice, recursive) guards data_ and b_mode_, and
//   by convention the host members a round writes; it is held across a
//   commit or a cache load and the whole round that follows, host calls
//   included. mutex_ (UniDataDevice) guards the tables, jsonData_ and
//   signalValues_; it is taken after recordMutex_ or alone, and the round
//   holds it across its checks (CheckThreshold, CheckAOReport,
//   CheckThresholdBool).
// - Host calls into the device (calls_, UniDataDevice) are counted while
//   inside. A call on the same thread from inside one of the device's own
//   host calls (a nested call):
//   * from the host's settings step (SMDVDevice::InitSetting, run with no
//     device lock held): InitSetting, RefreshStatus, LoadFromCache and
//     RoundDone all run, as do calls from other threads meanwhile;
//   * from a round's SendSP, Reset, DoBatchCheckThreshold or
//     SaveDeviceHistory: InitSetting runs; LoadFromCache, RefreshStatus and
//     RoundDone are refused, since a second round would publish beneath the
//     one still handing its record out;
//   * from the checks: InitSetting is refused too (it would wait for
//     mutex_, which its own thread holds).
//   A refused call returns false (or 0, or nothing) at once, with one line
//   "feedercabinet: NAME refused: called from inside the device's own round"
//   (or "... own threshold checks"). Reading the record back from inside a
//   round works (recordMutex_ is recursive). A round's host call that waits
//   for another thread's call into the same device deadlocks: that call waits
//   for recordMutex_ or mutex_, and no thread-local check can see it.
// - The SNMP library's process-wide lock is the client's (library_lock.h):
//   it is taken only inside the client's library calls, with no device lock
//   held, and no line is written under it. A host's own net-snmp log
//   handlers are called with the cycle's lines, on its thread, under the
//   client's log lock alone (report_lines.h): never under the library lock
//   nor on an engine thread, one call at a time in the process.
// - A new sampling thread starts its first cycle only once no InitSetting is
//   running (initDepth_ is 0), and with appSetting.spread_start after its
//   offset within the pause, waited on stop_ so that a destroy ends it.
// - What devices share in the process has an owner and a rule in its own
//   header, and no line is written nor a peer waited for under its lock:
//   the library's lock (library_lock.h), the id space (snmp_id_space.h),
//   the agents' answers (agent_answers.h), the exchange engines
//   (exchange_engine.h), and the library's log handlers with the log lock
//   (report_lines.h), under which a host's handler alone writes.
// - A stream peer's connect runs on the cycle's own thread, non-blocking,
//   and ends at its time-out or at stop_.
// - In a child the host forks, what devices share is ready for use
//   (fork_safety.h), and a device the child keeps is as the fork found it.
//   One whose calls and cycles were all between their ends at the fork
//   (every device in poll mode the host was not calling then) cycles in the
//   child as in the parent, RefreshStatus by RefreshStatus; so do devices
//   the child makes, in either mode. A device in thread mode kept from the
//   parent samples no more in the child: its sampling thread, and the cycle
//   it may have been running, are the parent's; RefreshStatus stays a no-op
//   on it (it has a sampling thread) and InitSetting starts no second one,
//   so that a child that goes on to exec polls nothing twice; its destroy
//   neither waits for that cycle nor joins that thread (samplePid_ tells it
//   so). The device's own locks are not held across the fork: if its
//   sampling thread held one at that moment (settingsMutex_, stop_, the
//   cycle gate's; for microseconds at a time), the child's destroy of it
//   waits for ever. A host call of another thread that was inside a device
//   at the fork never leaves it in the child: the child neither calls nor
//   destroys that device.
// - Destruction refuses new calls, raises stop_ (which cuts a walk on the
//   engine or over a stream, an engine discovery or a stream connect short;
//   its descriptor is made only for a stream peer's polls), closes the
//   cycle gate and waits for the running cycle, joins the sampling thread, and then waits for
//   every host call still inside (a round blocked in a host call, an
//   InitSetting in the host's settings step) before any member goes: as long
//   as that host call takes. A call that begins meanwhile on another thread
//   is refused at once with "feedercabinet: NAME refused: the device is
//   being destroyed"; a nested call of one still inside is let in.
//   Destroying the device from inside one of its own calls would wait for
//   itself: it aborts with a line. A call made once the device is gone is
//   the host's error, which nothing here can catch. A class derived from
//   this one calls StopSampling() first in its own destructor, so that no
//   call runs into its destroyed part.
// What the annotations check: every access to a member GUARDED_BY a device
// lock or the cycle gate, and every caller of a function that REQUIRES one,
// or REQUIRES it not held (!lock, so that a second taking down a call chain
// of the class is caught), in the device's own code. A host entry that
// REQUIRES a lock not held says what holds once the call is let in: a nested
// call whose thread holds it (inside a round or its checks) is refused
// before it takes any. What they cannot: the host's members (not
// annotated), re-entry of the recursive recordMutex_ through a host call,
// the nesting rules above (kept at run time, per thread), the counting of
// calls_, and the tests, which reach into a device from one thread.
class feedercabinet : public UniDataDevice<feedercabinet_Data_t, SMDSocketDevice, 0> {
 public:
  static constexpr std::size_t kMaxOidLen = 128;

  feedercabinet();
  ~feedercabinet() override;

  bool InitSetting(const Json::Value& setting) override REQUIRES(!settingsMutex_);
  int process_data(int socketId, unsigned char* data, int length) override;
  int RefreshStatus() override REQUIRES(!settingsMutex_);
  void RunCheckThreshold() override;
  // With appSetting.signal_values non-zero: the record's float fields become
  // the round's current values (jsonData_); otherwise nothing.
  void GenJsonData() override REQUIRES(recordMutex_);

  // One acquisition cycle; never throws for SNMP failures.
  void do_sample() REQUIRES(cycleGate_, !settingsMutex_) EXCLUDES(recordMutex_, mutex_);
  // Body of the sampling thread: cycle, pause 5 s, until the device goes. An
  // exception of a cycle is reported on stderr and the schedule goes on.
  void sample_data(void* unused) REQUIRES(!settingsMutex_, !cycleGate_);

 protected:
  // Refuses host calls from now on, stops cycles for good, and waits for the
  // running cycle, the sampling thread and every host call still inside.
  // Idempotent; never from inside one of the device's own calls.
  void StopSampling() REQUIRES(!settingsMutex_);

  // Makes `settings` the device's, the session template with them.
  void Install(const fc::DeviceSettings& settings) REQUIRES(settingsMutex_);

  // data_ into `record`, where a cycle's walk begins (feedercabinet_sample.cc).
  void CopyRecord(feedercabinet_Data_t& record) EXCLUDES(recordMutex_);

  // The settings in force, and the session template made from them (its
  // community points into settings_, its peer name into peerName_).
  fc::DeviceSettings settings_ GUARDED_BY(settingsMutex_);
  netsnmp_session snmpSession_ GUARDED_BY(settingsMutex_);
  // Set by the constructor, read only after.
  oid rootOid_[kMaxOidLen];
  std::size_t rootOidLen_ = 0;
  // The device's SNMP client: its walk state, bulk size and SNMPv3 engine
  // and clock, kept from cycle to cycle.
  fc::SnmpClient client_ GUARDED_BY(cycleGate_);
  std::unique_ptr<std::thread> sampleThread_ GUARDED_BY(settingsMutex_);
  pid_t samplePid_ GUARDED_BY(settingsMutex_) = 0;  // the process whose thread it is
  // settings_.signalValues for the round, changed with jsonData_.
  bool signalValues_ GUARDED_BY(mutex_) = false;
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
  bool WaitForSettings() REQUIRES(!settingsMutex_);
};
