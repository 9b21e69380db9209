#pragma once

#include <cstddef>
#include <string>

#include "snmp/snmp_library.h"
#include "snmp/snmp_v3_settings.h"

namespace fc {

// The master keys (Ku) of an SNMPv3 user, derived from its passphrases
// under the authentication protocol's hash; each session localises them to
// the agent's engine. They stand in for the passphrases, which nothing
// keeps. A plain value; every copy wipes its keys when it goes.
struct V3Keys {
  std::string hash;  // the name in AuthProtocols() they were derived under; empty: none
  u_char auth[USM_AUTH_KU_LEN] = {};
  std::size_t authLength = 0;  // 0: no authentication key
  u_char priv[USM_PRIV_KU_LEN] = {};
  std::size_t privLength = 0;  // 0: no privacy key

  V3Keys() = default;
  V3Keys(const V3Keys&) = default;
  V3Keys& operator=(const V3Keys&) = default;
  ~V3Keys();

  bool operator==(const V3Keys& other) const;
  bool operator!=(const V3Keys& other) const { return !(*this == other); }
};

// The master key of `passphrase` under `hash` into `key` (room for
// `capacity` bytes), its length into `*length`; false, with length 0, when
// the library derives none. Hashes a megabyte: at settings time only.
bool DeriveKey(const UsmProtocol& hash, const std::string& passphrase, u_char* key,
               std::size_t capacity, std::size_t* length);

// Points `session` at `settings` and `keys` for an SNMPv3 session, which
// then knows no engine yet (SNMP_FLAGS_DONT_PROBE: see DiscoverEngine). A
// v2c setting leaves it alone. `session` refers into `settings`: keep them
// alive until the session is opened.
void ApplyV3(const V3Settings& settings, const V3Keys& keys, netsnmp_session* session);

}  // namespace fc
