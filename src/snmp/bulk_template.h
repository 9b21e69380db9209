#pragma once

#include <cstddef>
#include <vector>

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

namespace fc {

// One GetBulk request of a walk: one name, asked for with the shape's
// non-repeaters and the bulk size's max-repetitions.
struct BulkRequest {
  long nonRepeaters = 0;
  long maxRepetitions = 0;
  const oid* name = nullptr;
  std::size_t nameLength = 0;
};

// The SNMPv2c message of `request` with `requestId` and `community`, byte
// for byte as the library builds it (snmp_build: definite lengths in their
// shortest form, INTEGERs in their shortest two's complement, the name's
// value a NULL), into `*bytes`, whose room is reused: no allocation once it
// has held a message as long. False, with `*bytes` as it was, for what the
// template does not cover (a name of fewer than 2 or more than 128
// sub-identifiers, one whose first two do not fit a BER object identifier,
// a sub-identifier above 2^32 - 1, a message of 64 KiB or more): the
// library builds those. Pure.
bool EncodeGetBulk(const unsigned char* community, std::size_t communityLength, long requestId,
                   const BulkRequest& request, std::vector<unsigned char>* bytes);

}  // namespace fc
