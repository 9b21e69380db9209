/*
 * Looks up JSON settings without inserting missing keys, and reads integers through their text
 * form.
 */
#include "model/setting_value.h"

#include <cstdlib>
#include <string>

namespace fc {

const Json::Value& Member(const Json::Value& object, const char* key) {
  if (!object.isObject()) return Json::Value::nullSingleton();
  const Json::Value* found = object.find(key, key + std::char_traits<char>::length(key));
  // The reference points into `object` or to the shared null, so nothing is copied.
  return found == nullptr ? Json::Value::nullSingleton() : *found;
}

long ToLong(const Json::Value& value) {
  const std::string text = value.asString();
  return std::strtol(text.c_str(), nullptr, 10);
}

}  // namespace fc
