#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "snmp/snmp_library.h"

namespace fc {

// The SNMP version and the SNMPv3 (USM) user of a device, without its
// passphrases: those become keys (snmp_v3_keys.h) as they are read, and
// nothing keeps them. SNMPv2c with the community is the default.
struct V3Settings {
  enum class Version { k2c, k3 };
  enum class Level { kNoAuthNoPriv, kAuthNoPriv, kAuthPriv };

  Version version = Version::k2c;
  std::string user;  // no NUL inside: the library reads it as a C string
  Level level = Level::kAuthPriv;
  std::string authProtocol = "SHA-256";  // a name of AuthProtocols()
  std::string privProtocol = "AES";      // a name of PrivProtocols()
  std::string context;                   // no NUL inside, as user

  bool operator==(const V3Settings& other) const;
  bool operator!=(const V3Settings& other) const { return !(*this == other); }
};

// An authentication or privacy protocol that the installed library offers.
struct UsmProtocol {
  const char* name;
  const oid* id;
  std::size_t length;
};
const std::vector<UsmProtocol>& AuthProtocols();
const std::vector<UsmProtocol>& PrivProtocols();
// By name as the settings give it (any case, the whole text); null when not
// offered.
const UsmProtocol* FindProtocol(const std::vector<UsmProtocol>& protocols, const std::string& name);

}  // namespace fc
