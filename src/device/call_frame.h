#pragma once

// Which devices this thread is inside, and how deep: a call of the device,
// its round (whose host calls may call back), or the round's threshold
// checks (which hold the table lock). A frame lives on the stack of the
// thread that made it, for the extent of that step.
enum class CallPart { kCall, kRound, kChecks };

class CallFrame {
 public:
  CallFrame(const void* device, CallPart part);
  ~CallFrame();
  CallFrame(const CallFrame&) = delete;
  CallFrame& operator=(const CallFrame&) = delete;

  // Whether this thread is inside `device` at `part` or deeper.
  static bool Inside(const void* device, CallPart part = CallPart::kCall);

 private:
  const void* device_;
  CallPart part_;
  CallFrame* outer_;
};
