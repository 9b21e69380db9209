/*
 * Links each thread's live frames from the innermost outwards for Inside to walk; a destructor
 * puts the outer frame back, so frames must end in reverse order.
 */
#include "device/call_frame.h"

namespace {

thread_local CallFrame* innermost = nullptr;

}  // namespace

CallFrame::CallFrame(const void* device, CallPart part)
    : device_(device), part_(part), outer_(innermost) {
  innermost = this;
}

CallFrame::~CallFrame() { innermost = outer_; }

bool CallFrame::Inside(const void* device, CallPart part) {
  for (const CallFrame* frame = innermost; frame != nullptr; frame = frame->outer_) {
    if (frame->device_ == device && frame->part_ >= part) return true;
  }
  return false;
}
