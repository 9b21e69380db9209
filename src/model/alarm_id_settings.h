#pragma once

#include <exception>
#include <optional>
#include <string>
#include <vector>

#include <json/value.h>

namespace fc {

// One member of the mode-3 thresholdSetting, as far as it was read.
struct AlarmIdMember {
  std::string key;
  bool isObject = false;
  std::optional<std::string> signalName;  // SignalName when set
  // Identifiers found missing, in reading order: "NMAlarmID", "ID",
  // "SignalNumber".
  std::vector<std::string> missing;
  std::string alarmText;  // "<NMAlarmID>;<ID>;<SignalNumber>;"
  // False when the JSON library failed inside this member: only what was
  // read before the failure is filled in.
  bool complete = false;
};

struct AlarmIdSettings {
  bool present = false;                // thresholdSetting is set
  std::vector<AlarmIdMember> members;  // in member-name order, up to a failure
  // The JSON library's error (a value that is no text, a thresholdSetting
  // that is no object); null when all was read.
  std::exception_ptr error;
};

// Reads `thresholdSetting` for mode 3. Catches only the JSON library's
// errors, so that the caller can apply what came before one and rethrow it.
AlarmIdSettings ParseAlarmIdSettings(const Json::Value& thresholdSetting);

// "<id> <identifier> is missing"
std::string MissingIdentifierLine(const std::string& id, const std::string& identifier);

}  // namespace fc
