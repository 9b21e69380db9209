/*
 * Settles admission once, in the constructor: an engaged frame_ means the gate was entered, and
 * the destructor undoes only that.
 */
#include "device/host_entry.h"

#include <cstdio>

namespace {

void Refused(const char* name, const char* reason) {
  std::fprintf(stderr, "feedercabinet: %s refused: %s\n", name, reason);
}

}  // namespace

HostEntry::HostEntry(CallGate& gate, const void* device, const char* name, RefusedInside where)
    : gate_(gate) {
  // Read before frame_ exists, since this call's own frame would make it look nested.
  const bool nested = CallFrame::Inside(device);
  if (where == RefusedInside::kRound && CallFrame::Inside(device, CallPart::kRound)) {
    Refused(name, "called from inside the device's own round");
    return;
  }
  if (where == RefusedInside::kChecks && CallFrame::Inside(device, CallPart::kChecks)) {
    Refused(name, "called from inside the device's own threshold checks");
    return;
  }
  if (!gate_.Enter(nested)) {
    Refused(name, "the device is being destroyed");
    return;
  }
  frame_.emplace(device, CallPart::kCall);
}

HostEntry::~HostEntry() {
  if (!frame_) return;
  // The frame goes first: after Leave, a destructor waiting in Drain may go on.
  frame_.reset();
  gate_.Leave();
}
