#pragma once

#include <json/value.h>

namespace fc {

// Settings are JSON; a key counts as set only when present and not null, and
// values are read in their JSON text form, so "3" and 3 mean the same.

// The member `key` of `object`, or null when `object` is not an object or
// lacks it.
const Json::Value& Member(const Json::Value& object, const char* key);

// strtol(value.asString(), base 10); text that is no number gives 0. Throws
// the JSON library's error for arrays and objects.
long ToLong(const Json::Value& value);

}  // namespace fc
