/*
 * Puts threshold alarms and analog reports into words for the console table and into JSON members.
 * AlarmLine renders one host call straight from its JSON arguments; RoundAlarmsText and
 * RoundAlarmsJson render what a whole round left. The two share helpers that read the device's
 * value text back as a float and compare it with the alarm's limit, which is how an alarm is told
 * apart as raised, active, held or kept. Nothing is stored between calls, so the record numbers in
 * the arguments carry all the history.
 */
#include "output/alarm_lines.h"

#include <cmath>
#include <cstdlib>

#include "output/record_format.h"

namespace fchost {
namespace {

// The size travels with the pointer, so a zero byte inside the text does not end it.
std::string Quoted(const std::string& bytes) {
  return QuotedText(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

// isString is asked first because asString throws on an array or object and would turn a number
// into text; such arguments are quoted as an empty text.
std::string Quoted(const Json::Value& text) {
  return Quoted(text.isString() ? text.asString() : std::string());
}

std::string Json(const std::string& bytes) {
  return JsonBytes(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

std::string JsonOrNull(const std::string& bytes) {
  return bytes.empty() ? "null" : Json(bytes);
}

// An argument that is missing or no number prints as "?", since asDouble would throw on an array,
// an object or a text.
std::string Number(const Json::Value& value) {
  return value.isNumeric() ? FloatText(static_cast<float>(value.asDouble()), false) : "?";
}

// A real with a whole value counts as integral too, so 3.0 prints as 3 while 3.5 prints as "?".
std::string Whole(const Json::Value& value) {
  return value.isIntegral() ? std::to_string(value.asInt64()) : "?";
}

std::string Flag(const Json::Value& value) {
  return value.isBool() ? (value.asBool() ? "true" : "false") : "?";
}

// The value text the device wrote ("%.9g", nan, inf) as a float.
std::optional<float> ValueOf(const std::string& text) {
  // Without this check an empty text would pass the end test below and read as 0.
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  const float value = std::strtof(text.c_str(), &end);
  // The whole text must be used up: "12.5" gives 12.5, but "12.5V" stops at the V and gives
  // nothing. strtof accepts nan and inf, so callers have to expect a NaN.
  if (end != text.c_str() + text.size()) return std::nullopt;
  return value;
}

// A text that is no number is not lost: it goes out as it came, or as a JSON string where bare
// text would break the document.
std::string ValueText(const std::string& text, bool json) {
  const auto value = ValueOf(text);
  if (value) return FloatText(*value, json);
  return json ? Json(text) : text;
}

// "t1_c07 248  Phase A voltage"
std::string Head(const std::string& signal, const std::string& value, const std::string& name) {
  std::string head = ReadableName(signal);
  if (!value.empty()) head += " " + value;
  if (!name.empty()) head += "  " + ReadableName(name);
  return head;
}

// An upper limit of 250 with recovery 240 reads "its upper limit 250, clears at 240 or below"; for
// a lower limit the direction turns round.
std::string Limits(const AlarmLimit& l) {
  return std::string("its ") + (l.upper ? "upper" : "lower") + " limit " +
         FloatText(l.limit, false) + ", clears at " + FloatText(l.recovery, false) +
         (l.upper ? " or below" : " or above");
}

// Why the alarm stands, from its limit and the value of this round's call.
std::string ActiveWords(const AlarmState& a, std::size_t record) {
  const std::string since = "active since record " + std::to_string(a.since);
  const std::optional<float> value = ValueOf(a.valueText);
  // A value from an earlier record proves nothing about this round, so it is quoted with its
  // record number and not compared with the limit.
  if (a.valueRecord != record) {
    return since + ", no value this round (" + ValueText(a.valueText, false) + " in record " +
           std::to_string(a.valueRecord) + "): its state stands" +
           (a.limit ? "; " + Limits(*a.limit) : "");
  }
  const std::string opening = a.since == record ? "raised in this round" : since;
  if (!a.limit) return opening;
  const AlarmLimit& l = *a.limit;
  // Both cases must leave here: a missing number cannot be dereferenced, and NaN compares false
  // with everything, so it would be worded below as back inside the limit.
  if (!value || std::isnan(*value)) {
    return opening + ": a value of nan neither raises nor clears it; " + Limits(l);
  }
  // Reaching the limit counts as beyond it: with an upper limit of 250, 250 is beyond and 249.9 is
  // not.
  const bool beyond = l.upper ? *value >= l.limit : *value <= l.limit;
  if (beyond || a.since == record) {
    return opening + ": at or " + (l.upper ? "above" : "below") + " " + Limits(l);
  }
  // What remains is the band between limit and recovery: with an upper limit of 250 and recovery
  // 240, a value of 245 is under the limit yet does not clear the alarm.
  return "held since record " + std::to_string(a.since) + ": " + (l.upper ? "under" : "over") +
         " its " + (l.upper ? "upper" : "lower") + " limit " + FloatText(l.limit, false) +
         " again, but not yet at " + FloatText(l.recovery, false) +
         (l.upper ? " or below" : " or above") + ", where it clears";
}

std::string Identity(const AlarmState& a) {
  std::string words = "; level " + std::to_string(a.level) + ", alarm id " + Quoted(a.alarmId);
  if (!a.message.empty()) words += ", message " + Quoted(a.message);
  return words;
}

// The order of the tests matters: a value from another record gives "kept" before anything else is
// asked, and the raising round gives "raised" whatever the value. NaN compares false and therefore
// ends as "held".
const char* State(const AlarmState& a, std::size_t record) {
  if (a.valueRecord != record) return "kept";
  if (a.since == record) return "raised";
  const auto value = ValueOf(a.valueText);
  if (!a.limit || !value) return "active";
  const bool beyond = a.limit->upper ? *value >= a.limit->limit : *value <= a.limit->limit;
  return beyond ? "active" : "held";
}

// The state goes in unescaped, so it must be a plain word, as State's results and "cleared" are.
std::string AlarmJson(const AlarmState& a, const char* state) {
  std::string json = "{\"signal\":" + Json(a.signal) + ",\"name\":" + JsonOrNull(a.name) +
                     ",\"value\":" + ValueText(a.valueText, true) +
                     ",\"value_record\":" + std::to_string(a.valueRecord) +
                     ",\"alarm_id\":" + Json(a.alarmId) + ",\"level\":" + std::to_string(a.level) +
                     ",\"since_record\":" + std::to_string(a.since) + ",\"state\":\"" + state +
                     "\",\"direction\":";
  // The three keys are written either way, null without a limit, so a reader finds the same
  // members in each alarm.
  if (a.limit) {
    json += std::string(a.limit->upper ? "\"upper\"" : "\"lower\"") +
            ",\"limit\":" + FloatText(a.limit->limit, true) +
            ",\"recovery\":" + FloatText(a.limit->recovery, true);
  } else {
    json += "null,\"limit\":null,\"recovery\":null";
  }
  return json + ",\"message\":" + Json(a.message) + "}";
}

std::string Plural(std::size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

std::optional<std::string> AlarmLine(const HostCall& call) {
  // The reference is const, so looking up a missing member yields a null value and adds nothing;
  // the helpers turn that into "?" or a quoted empty text.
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

std::string RoundAlarmsText(const RoundAlarms& round) {
  // A round without checks is still reported while an alarm stands, so a standing alarm does not
  // vanish from the output.
  if (!round.checked && round.active.empty()) return "";
  std::string text = "  after record " + std::to_string(round.record) + ": " +
                     Plural(round.active.size(), "alarm", "alarms") + " active";
  if (!round.cleared.empty()) text += ", " + std::to_string(round.cleared.size()) + " cleared";
  text += ", " + (round.reports.empty() ? std::string("no report")
                                        : Plural(round.reports.size(), "report", "reports"));
  if (round.hostChecks > 0) {
    text += "; " + Plural(round.hostChecks, "signal", "signals") +
            " to the host's threshold check, whose limits only a real host holds";
  }
  text += "\n";
  for (const AlarmState& a : round.active) {
    // A stale value is left out of the head, because ActiveWords names it together with the record
    // it came from.
    const bool fresh = a.valueRecord == round.record;
    text += "    alarm " + Head(a.signal, fresh ? ValueText(a.valueText, false) : "", a.name) +
            ": " + ActiveWords(a, round.record) + Identity(a) + "\n";
  }
  for (const AlarmState& a : round.cleared) {
    text += "    alarm " + Head(a.signal, ValueText(a.valueText, false), a.name) +
            ": cleared in this round";
    if (a.limit) {
      text += ", at " + FloatText(a.limit->recovery, false) +
              (a.limit->upper ? " or below" : " or above");
    }
    text += " (raised in record " + std::to_string(a.since) + ")" + Identity(a) + "\n";
  }
  for (const AnalogReport& r : round.reports) {
    // With no known signal the line leads with the signal id and the value; otherwise Head leads
    // and the id follows.
    text += "    report " +
            (r.signal.empty() ? "signal id " + Quoted(r.signalId) + " " + FloatText(r.value, false)
                              : Head(r.signal, FloatText(r.value, false), r.name) +
                                    ": signal id " + Quoted(r.signalId)) +
            (r.signal.empty() ? ": " : ", ") +
            (r.lastValue ? "last reported " + FloatText(*r.lastValue, false) + " in record " +
                               std::to_string(r.lastRecord)
                         : std::string("its first report in this run")) +
            "\n";
  }
  return text;
}

std::string RoundAlarmsJson(const RoundAlarms& round) {
  std::string json = "\"alarms\":[";
  for (std::size_t i = 0; i < round.active.size(); ++i) {
    json += (i ? "," : "") + AlarmJson(round.active[i], State(round.active[i], round.record));
  }
  json += "],\"cleared\":[";
  for (std::size_t i = 0; i < round.cleared.size(); ++i) {
    // The word is passed in directly, because State knows no cleared alarm and would judge this
    // one by its value.
    json += (i ? "," : "") + AlarmJson(round.cleared[i], "cleared");
  }
  json += "],\"reports\":[";
  for (std::size_t i = 0; i < round.reports.size(); ++i) {
    const AnalogReport& r = round.reports[i];
    // last_record depends on lastValue, since lastRecord stays at its default 0 when there was no
    // earlier report.
    json += std::string(i ? "," : "") + "{\"signal_id\":" + Json(r.signalId) +
            ",\"signal\":" + JsonOrNull(r.signal) + ",\"name\":" + JsonOrNull(r.name) +
            ",\"value\":" + FloatText(r.value, true) + ",\"last_value\":" +
            (r.lastValue ? FloatText(*r.lastValue, true) : "null") + ",\"last_record\":" +
            (r.lastValue ? std::to_string(r.lastRecord) : "null") + "}";
  }
  return json + "]";
}

}  // namespace fchost
