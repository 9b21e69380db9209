#pragma once

#include <stdexcept>
#include <string>

#include <json/value.h>

namespace fchost {

// A secrets file that cannot be used; what() is the one-line reason, which
// never quotes the file's content.
class SecretsError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The JSON object in `path`, merged by fchost into appSetting: the
// community and the SNMPv3 passphrases without putting them on the command
// line, where every user of the machine sees them. Refused when group or
// others have any access to the file, when it is no regular file or too
// large (see fc::ReadBoundedFile), and when it holds no JSON object.
Json::Value LoadSecrets(const std::string& path);

}  // namespace fchost
