#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include "record/feedercabinet_data.h"

// The walk rules, written apart from the device: what a device publishes
// for a given series of answers.
namespace fc_fuzz {

using Name = std::vector<oid>;

struct ReferenceCycle {
  std::vector<Name> requests;  // the name each request asks to follow, in order
  std::optional<feedercabinet_Data_t> commit;
};

// The cycles that run over `answers` (the responses the library takes, one
// per request, in order; once they are used up a request gets an error
// status), one after another while answers remain. `start` is the record
// before the first cycle; a cycle starts from the last committed record.
std::vector<ReferenceCycle> ReferenceWalks(const std::vector<const netsnmp_pdu*>& answers,
                                           const feedercabinet_Data_t& start, uint32_t dataId);

}  // namespace fc_fuzz
