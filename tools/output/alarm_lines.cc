/*
 * Formats the three alarm-related host calls as text, taking the values from the call's JSON
 * arguments. The small helpers check a value's type before converting it, so an argument of the
 * wrong type gives a placeholder instead of a conversion error.
 */
#include "output/alarm_lines.h"

#include "output/record_format.h"

namespace fchost {
namespace {

std::string Quoted(const Json::Value& text) {
  // A missing or non-string value is quoted as empty text, not shown as "?".
  const std::string bytes = text.isString() ? text.asString() : std::string();
  return QuotedText(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

std::string Number(const Json::Value& value) {
  return value.isNumeric() ? FloatText(static_cast<float>(value.asDouble()), false) : "?";
}

std::string Whole(const Json::Value& value) {
  // isIntegral looks at the value, not only the stored type: 3.0 prints as 3, while 2.5 gives "?".
  return value.isIntegral() ? std::to_string(value.asInt64()) : "?";
}

std::string Flag(const Json::Value& value) {
  return value.isBool() ? (value.asBool() ? "true" : "false") : "?";
}

}  // namespace

std::optional<std::string> AlarmLine(const HostCall& call) {
  // The const reference matters: looking up a missing key then yields a null value and adds
  // nothing to the arguments.
  const Json::Value& a = call.args;
  if (call.name == "CheckThreshold") {
    return "  CheckThreshold(id " + Quoted(a["id"]) + ", name " + Quoted(a["name"]) + ", value " +
           Number(a["value"]) + ", kind " + Whole(a["kind"]) + ")\n";
  }
  if (call.name == "CheckThresholdBool") {
    return "  CheckThresholdBool(level " + Whole(a["level"]) + ", signal " + Quoted(a["name"]) +
           ", alarm id " + Quoted(a["alarmId"]) + ", value " + Quoted(a["valueText"]) +
           ", message " + Quoted(a["message"]) + ", active " + Flag(a["active"]) + ", kind " +
           Whole(a["kind"]) + ")\n";
  }
  if (call.name == "CheckAOReport") {
    return "  CheckAOReport(id " + Quoted(a["id"]) + ", value " + Number(a["value"]) + ")\n";
  }
  return std::nullopt;
}

}  // namespace fchost
