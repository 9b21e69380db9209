#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include <json/value.h>

#include "snmp/snmp_library.h"

namespace fc {

// The SNMP version and SNMPv3 (USM) settings of a device. SNMPv2c with the
// community is the default; SNMPv3 is opt-in with appSetting.snmp_version.
struct V3Settings {
  enum class Version { k2c, k3 };
  enum class Level { kNoAuthNoPriv, kAuthNoPriv, kAuthPriv };

  Version version = Version::k2c;
  std::string user;
  Level level = Level::kAuthPriv;
  std::string authProtocol = "SHA-256";  // a name of AuthProtocols()
  std::string authPassphrase;
  std::string privProtocol = "AES";  // a name of PrivProtocols()
  std::string privPassphrase;
  std::string context;

  bool operator==(const V3Settings& other) const;
  bool operator!=(const V3Settings& other) const { return !(*this == other); }
};

// `current` with the keys of `appSetting` that are set laid over it
// (snmp_version, snmp_user, snmp_security_level, snmp_auth_protocol,
// snmp_auth_passphrase, snmp_priv_protocol, snmp_priv_passphrase,
// snmp_context), checked whole. Pure. `error` is empty, or one line that
// names the first key that cannot work ("appSetting.snmp_user: ..."); it
// never quotes a value.
struct V3SettingsResult {
  V3Settings settings;
  std::string error;
};
V3SettingsResult ParseV3Settings(const Json::Value& appSetting, const V3Settings& current);

// An authentication or privacy protocol that the installed library offers.
struct UsmProtocol {
  const char* name;
  const oid* id;
  std::size_t length;
};
const std::vector<UsmProtocol>& AuthProtocols();
const std::vector<UsmProtocol>& PrivProtocols();
// By name as the settings give it (any case); null when not offered.
const UsmProtocol* FindProtocol(const std::vector<UsmProtocol>& protocols, const std::string& name);

}  // namespace fc
