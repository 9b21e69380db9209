/*
 * Reads a JSON object of secrets, judging the file's mode before its content is read. Failures of
 * stat, the read and the parse all leave as SecretsError, so a caller has one type to catch.
 */
#include "cli/secrets_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include <json/reader.h>

#include "model/bounded_file.h"

namespace fchost {

Json::Value LoadSecrets(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    throw SecretsError("cannot read secrets file " + path + ": " + std::strerror(errno));
  }
  // Mode 0640 has the group read bit and is refused; 0600 and 0400 pass. Anything but a regular
  // file skips this test and is left to ReadBoundedFile.
  if (S_ISREG(info.st_mode) && (info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof(mode), "%04o", static_cast<unsigned>(info.st_mode & 07777));
    throw SecretsError("secrets file " + path + " is open to other users (mode " + mode +
                       "); make it readable by its owner only (chmod 600)");
  }
  std::string text;
  try {
    text = fc::ReadBoundedFile(path);
  } catch (const fc::FileReadError& error) {
    throw SecretsError("cannot read secrets file " + path + ": " + error.reason());
  }
  Json::CharReaderBuilder builder;
  builder["failIfExtra"] = true;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value secrets;
  // Parser messages can quote the input, so they are collected and dropped.
  std::string ignored;
  if (!reader->parse(text.data(), text.data() + text.size(), &secrets, &ignored) ||
      !secrets.isObject()) {
    throw SecretsError("secrets file " + path + " holds no JSON object");
  }
  return secrets;
}

}  // namespace fchost
