#pragma once

#include "host/provider.h"

class feedercabinetProvider : public SMDSocketDeviceProvider {
 public:
  ~feedercabinetProvider() override = default;
  // A new, independent device; the caller owns it.
  VDeviceInterface* create() const override;
};
