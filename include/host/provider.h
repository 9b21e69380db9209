#pragma once

#include <memory>
#include <vector>

class VDeviceInterface;

// Makes devices of one type. The caller owns what create() returns and
// destroys it through the virtual destructor.
class Provider {
 public:
  virtual ~Provider() = default;
  virtual VDeviceInterface* create() const = 0;
};

class SMDSocketDeviceProvider : public Provider {};

// The one entry a plug-in exports, with C linkage.
using GetProvidersFn = std::vector<std::shared_ptr<Provider>> (*)();
