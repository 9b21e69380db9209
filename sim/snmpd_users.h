#pragma once

#include <string>
#include <vector>

namespace sim {

// An SNMPv3 (USM) user that the simulated cabinet serves read-only.
struct UsmUser {
  enum class Level { kNoAuth, kAuth, kPriv };
  std::string name;
  Level level = Level::kPriv;
  std::string authProtocol = "SHA-256";  // snmpd's names: SHA, SHA-256, SHA-512, ...
  std::string authPassphrase;
  std::string privProtocol = "AES";  // AES, AES-192, AES-256, ...
  std::string privPassphrase;
};

// snmpd configuration lines that create `users` and grant each read access
// at its level. Pure; throws std::invalid_argument for a word with blanks
// or quotes, or a passphrase shorter than 8 characters where one is used.
std::string UsmUserConfig(const std::vector<UsmUser>& users);

}  // namespace sim
