#pragma once

#include <string>
#include <vector>

#include <json/value.h>

namespace fchost {

// The appSetting keys the plug-in reads.
const std::vector<std::string>& PluginAppSettingKeys();

// The known key nearest to `key` by edit distance, when it is near enough
// to be a slip of the keyboard; empty otherwise. Pure.
std::string NearestKey(const std::string& key);

// One warning per appSetting key that the plug-in does not read (it
// ignores them), naming the nearest key it reads. Pure.
std::vector<std::string> UnreadKeyWarnings(const Json::Value& settings);

}  // namespace fchost
