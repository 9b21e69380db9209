/*
 * Halves the bulk size after tooBig, from 100 to 50 and on to 1, then gives 0.
 */
#include "snmp/request_shape.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

namespace fc {

long RepetitionsAfter(const RequestShape& shape, long errstat) {
  if (errstat != SNMP_ERR_TOOBIG || shape.nonRepeaters != 0 || shape.maxRepetitions <= 1) return 0;
  return shape.maxRepetitions / 2;
}

}  // namespace fc
