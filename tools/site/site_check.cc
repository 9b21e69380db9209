#include "site/site_check.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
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

std::string Text(const Json::Value& app, const char* key, const std::string& otherwise) {
  const Json::Value& value = app.isObject() && app.isMember(key) ? app[key] : Json::Value();
  if (value.isNull()) return otherwise;
  return value.isString() ? value.asString() : value.toStyledString();
}

}  // namespace

bool SlotRegistry::Add(DeviceSlot* slot) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (stopping_) return false;
  slots_.insert(slot);
  return true;
}

void SlotRegistry::Remove(DeviceSlot* slot) {
  std::lock_guard<std::mutex> lock(mutex_);
  slots_.erase(slot);
}

void SlotRegistry::StopAll() {
  std::lock_guard<std::mutex> lock(mutex_);
  stopping_ = true;
  // Under the lock: a slot is removed only after its own destroy, which
  // waits for this one.
  for (DeviceSlot* slot : slots_) slot->Destroy();
}

bool SlotRegistry::Stopping() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return stopping_;
}

CheckFacts SessionFacts(const Json::Value& settings) {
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

CabinetResult CheckCabinet(const Target& target, const SiteContext& context,
                           SlotRegistry& registry) {
  const auto start = Clock::now();
  CheckFacts facts = context.base;
  facts.host = target.peer.host;
  facts.port = target.peer.port;
  facts.stream = target.peer.stream;
  const Resolved resolved = Resolve(target.peer);
  if (!resolved.ok()) facts.unresolved = resolved.error;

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

  Device device(context.provider->create());
  auto* socket = dynamic_cast<SMDSocketDevice*>(device.get());
  if (socket == nullptr) {
    facts.unusable = "the plug-in made no socket device";
  } else {
    socket->SetDataId(target.dataId);
    socket->SetAddress(target.address);
    socket->SetBAOSettings(context.hostReports);
    socket->SetObserver(sink);
    try {
      if (!device->InitSetting(context.settings)) {
        facts.unusable = "the plug-in refused the settings";
      } else {
        sink->Describe(context.settings,
                       ReadSignalNames(context.settings, target.dataId, socket->DeviceType()));
      }
    } catch (const std::exception& e) {
      facts.unusable = std::string("InitSetting refused the settings: ") + e.what();
    }
  }
  if (socket != nullptr) {
    DeviceSlot slot(std::move(device), *socket);
    if (watch) watch->OnSend([&slot] { slot.MarkEntered(); });
    if (registry.Add(&slot)) {
      std::optional<ProbeThread> probe;
      if (resolved.ok() && facts.unusable.empty()) {
        // A stream peer's refusal or unreachable address ends the device's
        // own connect as soon: destroying it then would only race its line.
        const bool stream = target.peer.stream;
        probe.emplace(resolved, stream, context.hello, [&slot, stream] {
          if (!stream) slot.Destroy();
        });
      }
      if (facts.unusable.empty()) {
        try {
          slot.Call([](SMDSocketDevice& cabinet) { cabinet.RefreshStatus(); });
        } catch (const std::exception& e) {
          facts.unusable = std::string("RefreshStatus failed: ") + e.what();
        }
      }
      if (probe) {
        facts.probe = probe->Stop();
        facts.probeError = probe->Error();
      }
      slot.Destroy();
      registry.Remove(&slot);
    }
    slot.Destroy();
    if (watch) watch->OnSend(nullptr);
  }
  if (watch) {
    facts.seen = watch->Snapshot();
    DatagramTap::Instance().Unwatch(watch);
  }
  facts.published = sink->Published() > 0;
  facts.stopped = registry.Stopping();
  if (WantsRecheck(facts)) {
    facts.answersNow = AnswersNow(reinterpret_cast<const sockaddr*>(&resolved.address),
                                  resolved.length, context.hello, RecheckWait(facts));
  }

  CabinetResult result;
  result.target = target;
  if (facts.published) {
    result.texts = RecordTexts(sink->LastRecord(), facts.seen.valueLengths);
    facts.mismatch = Mismatch(target.expect, result.texts);
  }
  result.verdict = Judge(facts);
  result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  result.requests = facts.seen.requests;
  result.encrypted = facts.seen.encrypted;
  if (!facts.seen.encrypted) result.fieldsRead = facts.seen.fields.count();
  return result;
}

}  // namespace fchost
