#pragma once

#include <optional>

#include "device/call_frame.h"
#include "device/call_gate.h"

// Where a host call cannot run when it is made, on the same thread, from
// inside the device's own round: a call that would start a round of its own
// (it would publish beneath the round that is still handing its record out),
// or one that changes the tables while the checks hold their lock (it would
// wait for itself).
enum class RefusedInside { kRound, kChecks };

// Admits one host call into a device for its extent, or refuses it at once
// with one line on stderr: "feedercabinet: NAME refused: ..." when the
// device is being destroyed (the call is not nested in one of its calls) or
// the call is nested where it cannot run. Counted by the device's CallGate
// while admitted.
class HostEntry {
 public:
  HostEntry(CallGate& gate, const void* device, const char* name, RefusedInside where);
  ~HostEntry();
  HostEntry(const HostEntry&) = delete;
  HostEntry& operator=(const HostEntry&) = delete;

  explicit operator bool() const { return frame_.has_value(); }

 private:
  CallGate& gate_;
  std::optional<CallFrame> frame_;
};
