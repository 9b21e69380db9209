#include "device/feedercabinet.h"

void feedercabinet::do_sample() {
  // TODO(snmp): the walk.
}
