/*
 * Builds the snmpd configuration lines for SNMPv3 users, checking the words it takes from the
 * caller and throwing before an incomplete text is returned.
 */
#include "sim/snmpd_users.h"

#include <stdexcept>

namespace sim {
namespace {

const std::string& Word(const std::string& text, const char* what) {
  if (text.empty() || text.find_first_of(" \t\r\n\"'#\\") != std::string::npos) {
    throw std::invalid_argument(std::string(what) + " must be one word without quotes");
  }
  return text;
}

const std::string& Passphrase(const std::string& text, const char* what) {
  if (text.size() < 8) throw std::invalid_argument(std::string(what) + " needs 8 characters");
  return Word(text, what);
}

}  // namespace

std::string UsmUserConfig(const std::vector<UsmUser>& users) {
  std::string config;
  for (const UsmUser& user : users) {
    std::string line = "createUser " + Word(user.name, "user name");
    const char* level = "noauth";
    // Fields that the level does not use are left unchecked, so a kNoAuth user may have empty
    // passphrases.
    if (user.level != UsmUser::Level::kNoAuth) {
      line += " " + Word(user.authProtocol, "auth protocol") + " " +
              Passphrase(user.authPassphrase, "auth passphrase");
      level = "auth";
    }
    if (user.level == UsmUser::Level::kPriv) {
      line += " " + Word(user.privProtocol, "priv protocol") + " " +
              Passphrase(user.privPassphrase, "priv passphrase");
      level = "priv";
    }
    // The name has passed Word above. A user ops at kAuth gets "rouser ops auth" after its
    // createUser line.
    config += line + "\nrouser " + user.name + " " + level + "\n";
  }
  return config;
}

}  // namespace sim
