/*
 * Turns the mode-3 thresholdSetting into a list of members, each with its signal name and an alarm
 * text joined from three identifiers. ParseAlarmIdSettings appends an empty member first and lets
 * ReadMember fill it in place, so after a JSON error the partly read member stays last in the
 * list, still marked incomplete.
 */
#include "model/alarm_id_settings.h"

#include <json/value.h>

#include "model/setting_value.h"

namespace fc {

namespace {

// Appends one identifier and its ";" to the member's alarm text.
void AppendIdentifier(const Json::Value& object, const char* identifier, AlarmIdMember* member) {
  const Json::Value& value = Member(object, identifier);
  if (value.isNull()) {
    member->missing.emplace_back(identifier);
  } else {
    member->alarmText += value.asString();
  }
  // Added for a missing identifier too, which keeps the positions fixed: NMAlarmID 7, no ID and
  // SignalNumber 3 give "7;;3;".
  member->alarmText += ';';
}

void ReadMember(const Json::Value& object, AlarmIdMember* member) {
  member->isObject = object.isObject();
  if (member->isObject) {
    const Json::Value& name = Member(object, "SignalName");
    if (!name.isNull()) member->signalName = name.asString();
    for (const char* identifier : {"NMAlarmID", "ID", "SignalNumber"}) {
      AppendIdentifier(object, identifier, member);
    }
  }
  // Also reached for a member that is no object.
  member->complete = true;
}

}  // namespace

AlarmIdSettings ParseAlarmIdSettings(const Json::Value& thresholdSetting) {
  AlarmIdSettings result;
  result.present = !thresholdSetting.isNull();
  if (!result.present) return result;
  try {
    for (const std::string& key : thresholdSetting.getMemberNames()) {
      result.members.emplace_back();
      result.members.back().key = key;
      ReadMember(thresholdSetting[key], &result.members.back());
    }
  } catch (const Json::Exception&) {
    result.error = std::current_exception();
  }
  return result;
}

std::string MissingIdentifierLine(const std::string& id, const std::string& identifier) {
  return id + " " + identifier + " is missing";
}

}  // namespace fc
