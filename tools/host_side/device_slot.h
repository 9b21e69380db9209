#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

class SMDSocketDevice;
class VDeviceInterface;

namespace fchost {

struct DeviceDeleter {
  void operator()(VDeviceInterface* device) const;
};
using Device = std::unique_ptr<VDeviceInterface, DeviceDeleter>;

// One device and the calls a worker thread makes into it, so that another
// thread may destroy it safely at any time. A destroy while a call runs is
// what cuts a walk short (nothing else stops a device), and the device
// waits for a call that is inside it; a call that is only on its way in
// would meet a freed object. So the slot destroys only when no call runs, or
// once the running call is known to be inside: MarkEntered, which fchost
// calls from the device's own first request to its cabinet. A call that
// never gets that far ends by itself, and the destroy waits for that.
// Thread-safe.
class DeviceSlot {
 public:
  DeviceSlot(Device device, SMDSocketDevice& socket);
  ~DeviceSlot();  // destroys the device, as Destroy() does
  DeviceSlot(const DeviceSlot&) = delete;
  DeviceSlot& operator=(const DeviceSlot&) = delete;

  // Runs `call` on the device unless the destroy has begun: false then.
  // What `call` throws comes out of Call.
  bool Call(const std::function<void(SMDSocketDevice&)>& call);
  // The running call is inside the device (from the device's own doing).
  void MarkEntered();
  // Lets no further call begin and destroys the device as soon as that is
  // safe; returns once it is gone, also when another thread destroyed it.
  void Destroy();
  // True once Destroy has begun.
  bool Destroying() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  Device device_;                     // guarded by mutex_ (its pointer)
  SMDSocketDevice* socket_;           // the same object; valid while device_ is
  bool inCall_ = false;               // guarded by mutex_
  bool entered_ = false;              // guarded by mutex_
  bool destroying_ = false;           // guarded by mutex_
  bool gone_ = false;                 // guarded by mutex_
};

}  // namespace fchost
