/*
 * Checks one cabinet by running a plug-in device against it for some cycles, with a port probe
 * beside each, and judging what was seen. CheckCabinet resolves the address, sets up a watch on
 * the traffic and a sink for records, then gathers each cycle's facts, has them judged and sums up
 * the outcomes. DeviceLife holds the device in a slot, which may serve several cycles. The
 * SlotRegistry lets another thread destroy the slots in use, so a slot is registered before any
 * call into it and must outlive its removal.
 */
#include "site/site_check.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <thread>
#include <utility>

#include "host/smd_socket_device.h"
#include "host_side/device_slot.h"
#include "host_side/host_sink.h"
#include "host_side/signal_names.h"
#include "peer_address.h"
#include "site/number_settings.h"
#include "wire/datagram_tap.h"
#include "wire/port_probe.h"
#include "wire/probe_thread.h"

namespace fchost {
namespace {

using Clock = std::chrono::steady_clock;

// A missing key and a null value both give `otherwise`, as does an `app` that is no object.
std::string Text(const Json::Value& app, const char* key, const std::string& otherwise) {
  const Json::Value& value = app.isObject() && app.isMember(key) ? app[key] : Json::Value();
  if (value.isNull()) return otherwise;
  return value.isString() ? value.asString() : value.toStyledString();
}

}  // namespace

bool SlotRegistry::Add(DeviceSlot* slot) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Tested under the mutex StopAll holds: a slot is either in the set when StopAll walks it or
  // refused here, so none slips between.
  if (stopping_) return false;
  slots_.insert(slot);
  return true;
}

void SlotRegistry::Remove(DeviceSlot* slot) {
  // Blocks while StopAll walks the set, so once this returns that walk no longer holds the pointer
  // and the slot may be freed.
  std::lock_guard<std::mutex> lock(mutex_);
  slots_.erase(slot);
}

void SlotRegistry::StopAll() {
  std::lock_guard<std::mutex> lock(mutex_);
  stopping_ = true;
  // Waiters in WaitStopping wake now but get the mutex back only after the loop below, when the
  // slots have been destroyed.
  stopped_.notify_all();
  // Under the lock: a slot is removed only after its own destroy, which
  // waits for this one.
  for (DeviceSlot* slot : slots_) slot->Destroy();
}

bool SlotRegistry::Stopping() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return stopping_;
}

bool SlotRegistry::WaitStopping(std::chrono::milliseconds pause) const {
  std::unique_lock<std::mutex> lock(mutex_);
  // The predicate is tested before waiting, so a stop that has already begun returns true at once;
  // a spurious wake-up goes back to waiting.
  return stopped_.wait_for(lock, pause, [this] { return stopping_; });
}

CheckFacts SessionFacts(const Json::Value& settings) {
  // The first isObject matters: looking up a key in a value that is neither object nor null is an
  // error in JsonCpp. A missing appSetting leaves null, and the defaults below apply.
  const Json::Value& app =
      settings.isObject() && settings["appSetting"].isObject() ? settings["appSetting"]
                                                               : Json::Value();
  CheckFacts facts;
  facts.v3 = Text(app, "snmp_version", "2c") == "3";
  facts.user = Text(app, "snmp_user", "");
  facts.level = Text(app, "snmp_security_level", "authPriv");
  facts.timeoutMs = PluginNumberValue(app, PluginNumberSetting("snmp_timeout_ms"));
  facts.retries = PluginNumberValue(app, PluginNumberSetting("snmp_retries"));
  return facts;
}

namespace {

// One life of a cabinet's device: made, given the settings, registered so
// that a signal can destroy it, until a cycle's probe or the end destroys
// it.
class DeviceLife {
 public:
  // Reports failure through `unusable` and does not throw for settings the plug-in refuses. The
  // caller's text stays untouched on success.
  DeviceLife(const Target& target, const SiteContext& context,
             const std::shared_ptr<HostSink>& sink, std::string& unusable) {
    Device device(context.provider->create());
    socket_ = dynamic_cast<SMDSocketDevice*>(device.get());
    if (socket_ == nullptr) {
      unusable = "the plug-in made no socket device";
      return;
    }
    socket_->SetDataId(target.dataId);
    socket_->SetAddress(target.address);
    socket_->SetBAOSettings(context.hostReports);
    socket_->SetObserver(sink);
    try {
      if (!device->InitSetting(context.settings)) {
        unusable = "the plug-in refused the settings";
      } else {
        sink->Describe(context.settings,
                       ReadSignalNames(context.settings, target.dataId, socket_->DeviceType()));
      }
    } catch (const std::exception& e) {
      unusable = std::string("InitSetting refused the settings: ") + e.what();
    }
    // Reached after refused settings too, so such a device is ended through its slot like any
    // other; without a socket device the slot stays empty.
    slot_.emplace(std::move(device), *socket_);
  }
  ~DeviceLife() { End(); }
  DeviceLife(const DeviceLife&) = delete;
  DeviceLife& operator=(const DeviceLife&) = delete;

  // Null when the plug-in made no socket device.
  DeviceSlot* Slot() { return slot_ ? &*slot_ : nullptr; }
  // Needs a slot, so callers test Slot() first. It runs in each cycle, also for a device kept from
  // the one before; the registry's set then still holds the pointer once.
  bool Register(SlotRegistry& registry) {
    registry_ = &registry;
    registered_ = registry.Add(&*slot_);
    return registered_;
  }
  bool Alive() const { return slot_ && !slot_->Destroying(); }
  void End() {
    if (!slot_) return;
    // Destroy comes before Remove. While the slot is registered StopAll may be calling into it, so
    // it has to stay whole until Remove returns.
    slot_->Destroy();
    if (registered_) registry_->Remove(&*slot_);
    registered_ = false;
  }

 private:
  SMDSocketDevice* socket_ = nullptr;
  std::optional<DeviceSlot> slot_;
  SlotRegistry* registry_ = nullptr;
  bool registered_ = false;
};

}  // namespace

CabinetResult CheckCabinet(const Target& target, const SiteContext& context,
                           SlotRegistry& registry) {
  const auto start = Clock::now();
  CheckFacts base = context.base;
  base.host = target.peer.host;
  base.port = target.peer.port;
  base.stream = target.peer.stream;
  const Resolved resolved = Resolve(target.peer);
  // The check goes on without an address: the device still runs, but there is no watch and no
  // probe, and the reason goes to the verdict with the facts.
  if (!resolved.ok()) base.unresolved = resolved.error;

  std::shared_ptr<EndpointWatch> watch;
  if (resolved.ok()) {
    watch = DatagramTap::Instance().Watch(reinterpret_cast<const sockaddr*>(&resolved.address),
                                          resolved.length);
  }
  HostSink::Outputs outputs;
  outputs.records = context.records;
  outputs.table = false;
  outputs.roundLines = false;
  const std::string label = target.Label();
  auto sink = std::make_shared<HostSink>(outputs, [watch, label] {
    RecordFigures figures = CycleFigures(watch.get());
    figures.cabinet = label;
    return figures;
  });

  CabinetResult result;
  result.target = target;
  std::unique_ptr<DeviceLife> life;
  // The watch stops calling into a device's slot before the slot goes.
  const auto endLife = [&watch, &life] {
    if (watch) watch->OnSend(nullptr);
    life.reset();
  };
  std::size_t published = 0;
  for (long cycle = 0; cycle < context.cycles; ++cycle) {
    // The first cycle starts at once. A stop during the pause leaves without an outcome for this
    // cycle, so Summarize gets fewer cycles than were asked for.
    if (cycle > 0 && registry.WaitStopping(context.interval)) break;
    const auto cycleStart = cycle == 0 ? start : Clock::now();
    // A fresh copy each time, so no cycle's findings leak into the next one's verdict.
    CheckFacts facts = base;
    // A living device is kept, as a host would keep it. One destroyed in the last cycle is
    // replaced, and only making a device can set `unusable` here.
    if (!life || !life->Alive()) {
      endLife();
      life = std::make_unique<DeviceLife>(target, context, sink, facts.unusable);
    }
    DeviceSlot* slot = life->Slot();
    if (slot != nullptr) {
      if (watch) watch->OnSend([slot] { slot->MarkEntered(); });
      // False once a stop has begun: then there is neither probe nor refresh, and the facts are
      // judged as they are.
      if (life->Register(registry)) {
        std::optional<ProbeThread> probe;
        if (resolved.ok() && facts.unusable.empty()) {
          // A stream peer's refusal or unreachable address ends the device's
          // own connect as soon: destroying it then would only race its line.
          const bool stream = target.peer.stream;
          // Started before RefreshStatus, so that the callback can destroy a datagram device while
          // this thread is still in that call.
          probe.emplace(resolved, stream, context.hello, [slot, stream] {
            if (!stream) slot->Destroy();
          });
        }
        if (facts.unusable.empty()) {
          try {
            slot->Call([](SMDSocketDevice& cabinet) { cabinet.RefreshStatus(); });
          } catch (const std::exception& e) {
            facts.unusable = std::string("RefreshStatus failed: ") + e.what();
          }
        }
        if (probe) {
          // Stopped while the slot still exists, because the callback holds a bare pointer to it;
          // endLife below may free the slot.
          facts.probe = probe->Stop();
          facts.probeError = probe->Error();
        }
      }
    }
    // The last cycle's device, and one whose settings cannot be used, ends
    // here.
    if (cycle + 1 == context.cycles || !facts.unusable.empty()) endLife();
    if (watch) facts.seen = watch->TakeSeen();
    // The sink counts over the whole check, so a cycle published if the count grew: totals of 1,
    // 1, 2 mean the first and third cycles did.
    facts.published = sink->Published() > published;
    published = sink->Published();
    // A failed cycle's requests and time are no part of the next record's.
    if (!facts.published && watch) watch->TakeCycle();
    facts.stopped = registry.Stopping();
    if (WantsRecheck(facts)) {
      facts.answersNow = AnswersNow(reinterpret_cast<const sockaddr*>(&resolved.address),
                                    resolved.length, context.hello, RecheckWait(facts));
    }
    if (facts.published) {
      // The last published record's texts stay in the result; a cycle without a record leaves
      // them, and is not compared with what the target expects.
      result.texts = RecordTexts(sink->LastRecord(), facts.seen.valueLengths);
      facts.mismatch = Mismatch(target.expect, result.texts);
    }
    CycleOutcome outcome;
    outcome.verdict = Judge(facts);
    // Includes the recheck and, where the device ended in this cycle, its destroy; the pause
    // before the cycle is left out.
    outcome.seconds = std::chrono::duration<double>(Clock::now() - cycleStart).count();
    outcome.requests = facts.seen.requests;
    outcome.published = facts.published;
    // One encrypted cycle marks the whole result. Its field count stays empty rather than 0, so it
    // cannot pass for the fewest fields below.
    result.encrypted = result.encrypted || facts.seen.encrypted;
    if (!facts.seen.encrypted) outcome.fieldsRead = facts.seen.fields.count();
    result.cycles.push_back(outcome);
    // Comes after push_back, so the cycle that was cut short keeps its own verdict in the list.
    if (facts.stopped || !facts.unusable.empty()) break;
  }
  // Needed when a stop during the pause left the loop with a device alive; otherwise it may find
  // nothing to do. It precedes Unwatch and Flush so that the device is gone by then.
  endLife();
  if (watch) DatagramTap::Instance().Unwatch(watch);
  // A round whose end never came is over with its device.
  sink->Flush();
  result.names = sink->Names();
  result.lastRound = sink->LastRound();

  result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  for (const CycleOutcome& cycle : result.cycles) result.requests += cycle.requests;
  // One cycle asked for and run is reported as it is, with overTime empty. One cycle run out of
  // several asked for goes through Summarize.
  if (context.cycles == 1 && result.cycles.size() == 1) {
    result.verdict = result.cycles.front().verdict;
    result.fieldsRead = result.cycles.front().fieldsRead;
    return result;
  }
  result.overTime = Summarize(result.cycles, context.cycles);
  result.verdict = result.overTime->verdict;
  // The fewest fields an answered cycle read, so that a cabinet that
  // served fewer now and then shows it; without an answer, the most seen.
  const bool answered = result.overTime->answered > 0;
  // Answered cycles with 116 and 90 fields and an unanswered one with 40 give 90. Three unanswered
  // ones with 0, 12 and 5 give 12.
  for (const CycleOutcome& cycle : result.cycles) {
    if (!cycle.fieldsRead || (answered && !cycle.published)) continue;
    if (!result.fieldsRead || (answered ? *cycle.fieldsRead < *result.fieldsRead
                                        : *cycle.fieldsRead > *result.fieldsRead)) {
      result.fieldsRead = cycle.fieldsRead;
    }
  }
  return result;
}

}  // namespace fchost
