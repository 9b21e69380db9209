/*
 * Coordinates a call into the device with its destruction through four flags under one mutex. Call
 * raises inCall_ and runs the callback unlocked, MarkEntered raises entered_, and Destroy sleeps
 * on changed_ until the flags allow the delete, then sets gone_ for other waiting callers.
 */
#include "host_side/device_slot.h"

#include <utility>

#include "host/smd_socket_device.h"

namespace fchost {

void DeviceDeleter::operator()(VDeviceInterface* device) const { delete device; }

DeviceSlot::DeviceSlot(Device device, SMDSocketDevice& socket)
    : device_(std::move(device)), socket_(&socket) {}

DeviceSlot::~DeviceSlot() { Destroy(); }

bool DeviceSlot::Call(const std::function<void(SMDSocketDevice&)>& call) {
  SMDSocketDevice* socket = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (destroying_ || !device_) return false;
    inCall_ = true;
    entered_ = false;
    socket = socket_;
  }
  // Clearing inCall_ in a destructor covers a callback that throws; otherwise Destroy could wait
  // forever.
  struct Leave {
    DeviceSlot& slot;
    ~Leave() {
      {
        std::lock_guard<std::mutex> lock(slot.mutex_);
        slot.inCall_ = false;
      }
      slot.changed_.notify_all();
    }
  } leave{*this};
  call(*socket);
  return true;
}

void DeviceSlot::MarkEntered() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!inCall_ || entered_) return;
    entered_ = true;
  }
  changed_.notify_all();
}

void DeviceSlot::Destroy() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (destroying_) {
    changed_.wait(lock, [this] { return gone_; });
    return;
  }
  // Set before the wait, which releases the mutex: a new Call could otherwise begin in between.
  destroying_ = true;
  changed_.wait(lock, [this] { return !inCall_ || entered_; });
  Device device = std::move(device_);
  lock.unlock();
  // Outside the lock: the running call's requests still mark it entered.
  device.reset();
  lock.lock();
  gone_ = true;
  lock.unlock();
  changed_.notify_all();
}

bool DeviceSlot::Destroying() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return destroying_;
}

}  // namespace fchost
