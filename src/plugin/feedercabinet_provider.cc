/*
 * Makes a new feedercabinet on each call, owned by the caller.
 */
#include "plugin/feedercabinet_provider.h"

#include "device/feedercabinet.h"

VDeviceInterface* feedercabinetProvider::create() const { return new feedercabinet(); }
