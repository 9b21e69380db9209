#include "model/threshold_settings.h"

#include <cmath>
#include <cstdlib>
#include <limits>

#include "model/setting_value.h"

namespace fc {

namespace {

struct KindKeys {
  ThresholdKind kind;
  const char* code;
  const char* limit;
  const char* recovery;
  const char* level;
};

// The key names are the settings' own, "Reconver" included.
constexpr KindKeys kKinds[] = {
    {ThresholdKind::kUp, "001", "UpValue", "UpReconverValue", "UpAlarmLevel"},
    {ThresholdKind::kUp2, "002", "Up2Value", "Up2ReconverValue", "Up2AlarmLevel"},
    {ThresholdKind::kLow, "003", "LowValue", "LowReconverValue", "LowAlarmLevel"},
    {ThresholdKind::kLow2, "004", "Low2Value", "Low2ReconverValue", "Low2AlarmLevel"},
};

// The text of `key` when it is set and not empty.
bool NonEmptyText(const Json::Value& object, const char* key, std::string* text) {
  const Json::Value& value = Member(object, key);
  if (value.isNull()) return false;
  *text = value.asString();
  return !text->empty();
}

void ReadSignal(const Json::Value& signal, std::vector<ThresholdRow>* rows) {
  std::string id;
  std::string name;
  if (!signal.isObject() || !NonEmptyText(signal, "ID", &id) ||
      !NonEmptyText(signal, "SignalName", &name)) {
    return;
  }
  for (const KindKeys& kind : kKinds) {
    std::string limit;
    std::string recovery;
    std::string level;
    if (!NonEmptyText(signal, kind.limit, &limit) ||
        !NonEmptyText(signal, kind.recovery, &recovery) ||
        !NonEmptyText(signal, kind.level, &level)) {
      continue;
    }
    const float limitValue = NarrowToFloat(std::strtod(limit.c_str(), nullptr));
    const float recoveryValue = NarrowToFloat(std::strtod(recovery.c_str(), nullptr));
    const int levelValue = static_cast<int>(std::strtol(level.c_str(), nullptr, 10));
    rows->push_back({kind.kind, name,
                     ThresholdEntry(id + kind.code, limitValue, recoveryValue, false, levelValue)});
  }
}

}  // namespace

ThresholdSettings ParseThresholdSettings(const Json::Value& thresholdSetting) {
  ThresholdSettings result;
  if (!thresholdSetting.isObject()) return result;
  try {
    for (const Json::Value& signal : thresholdSetting) ReadSignal(signal, &result.rows);
  } catch (const Json::Exception&) {
    result.error = std::current_exception();
  }
  return result;
}

float NarrowToFloat(double value) {
  // Converting a finite double beyond float's range is undefined, so the
  // rounding is spelled out: round to nearest, as IEEE narrowing does. Up to
  // half a unit above the largest float (the device prints it as
  // 3.40282347e+38, a little above it) still rounds down to it; from the
  // midpoint on, a tie going to the even neighbour, it is infinite.
  constexpr double kMax = std::numeric_limits<float>::max();
  if (std::isfinite(value) && std::fabs(value) > kMax) {
    const double midpoint = std::ldexp(1.0, 128) - std::ldexp(1.0, 127 - 24);
    const float magnitude =
        std::fabs(value) < midpoint ? std::numeric_limits<float>::max()
                                    : std::numeric_limits<float>::infinity();
    return value > 0 ? magnitude : -magnitude;
  }
  return static_cast<float>(value);
}

}  // namespace fc
