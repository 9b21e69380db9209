#pragma once

#include <cstddef>

#include "snmp/snmp_library.h"
#include "snmp/snmp_v3_settings.h"

namespace fc {

// The SNMPv3 settings in force and the master keys (Ku) derived from their
// passphrases. Deriving hashes a megabyte per passphrase, so it happens when
// the settings change, never per cycle; each session localises the keys to
// the agent's engine. A plain value: copied whole into each cycle.
class V3Credentials {
 public:
  // Takes `settings` and derives their keys when they differ from the ones
  // in force; true when it derived. Throws std::runtime_error naming the
  // key when the library cannot derive one (the text quotes no secret).
  bool Update(const V3Settings& settings);

  const V3Settings& settings() const { return settings_; }

  // Points `session` at these credentials for an SNMPv3 session, which then
  // knows no engine yet (SNMP_FLAGS_DONT_PROBE: see DiscoverEngine). A
  // v2c setting leaves it alone. `session` refers into this object: keep it
  // alive until the session is opened.
  void ApplyTo(netsnmp_session* session) const;

 private:
  V3Settings settings_;
  bool derived_ = false;
  u_char authKey_[USM_AUTH_KU_LEN] = {};
  std::size_t authKeyLength_ = 0;
  u_char privKey_[USM_PRIV_KU_LEN] = {};
  std::size_t privKeyLength_ = 0;
};

}  // namespace fc
