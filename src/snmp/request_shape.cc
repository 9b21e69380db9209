#include "snmp/request_shape.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include "model/number_setting.h"
#include "model/setting_value.h"

namespace fc {

RequestShape ReadRequestShape(const Json::Value& appSetting, RequestShape current) {
  const Json::Value& nonRepeaters = Member(appSetting, "snmp_non_repeaters");
  if (!nonRepeaters.isNull()) {
    const double value = ToNumber(nonRepeaters);
    if (value >= 0) current.nonRepeaters = ClampToLong(value, 0, 1);
  }
  const Json::Value& maxRepetitions = Member(appSetting, "snmp_max_repetitions");
  if (!maxRepetitions.isNull()) {
    const double value = ToNumber(maxRepetitions);
    if (value >= kMinRepetitions) {
      current.maxRepetitions = ClampToLong(value, kMinRepetitions, kMaxRepetitions);
    }
  }
  return current;
}

long RepetitionsAfter(const RequestShape& shape, long errstat) {
  if (errstat != SNMP_ERR_TOOBIG || shape.nonRepeaters != 0 || shape.maxRepetitions <= 1) return 0;
  return shape.maxRepetitions / 2;
}

}  // namespace fc
