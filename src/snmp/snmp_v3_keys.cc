/*
 * Turns an SNMPv3 user's passphrases into master keys and writes them, with the user, context,
 * level and protocols, into a net-snmp session about to be opened. DeriveKey does the slow hashing
 * beforehand, so ApplyV3 only copies finished keys. Equality covers the hash name as well as the
 * key bytes.
 */
#include "snmp/snmp_v3_keys.h"

#include <cstring>
#include <tuple>

#include "base/secret.h"

namespace fc {

V3Keys::~V3Keys() {
  // The whole arrays are wiped, whatever the lengths say, so bytes beyond a key's recorded length
  // go too.
  Wipe(auth, sizeof(auth));
  Wipe(priv, sizeof(priv));
}

bool V3Keys::operator==(const V3Keys& o) const {
  // Lengths are compared first, so each memcmp stays within a length both sides share; bytes past
  // it don't count.
  return std::tie(hash, authLength, privLength) == std::tie(o.hash, o.authLength, o.privLength) &&
         std::memcmp(auth, o.auth, authLength) == 0 && std::memcmp(priv, o.priv, privLength) == 0;
}

// `*length` goes in as the room in `key` and comes back as the size of the derived key.
bool DeriveKey(const UsmProtocol& hash, const std::string& passphrase, u_char* key,
               std::size_t capacity, std::size_t* length) {
  *length = capacity;
  if (generate_Ku(hash.id, static_cast<u_int>(hash.length),
                  reinterpret_cast<const u_char*>(passphrase.data()), passphrase.size(), key,
                  length) != SNMPERR_SUCCESS) {
    *length = 0;
    return false;
  }
  return true;
}

void ApplyV3(const V3Settings& settings, const V3Keys& keys, netsnmp_session* session) {
  if (settings.version != V3Settings::Version::k3) return;
  session->version = SNMP_VERSION_3;
  session->securityModel = SNMP_SEC_MODEL_USM;
  // Only pointers are stored here and for the context, whereas the keys below are copied into the
  // session's own arrays.
  session->securityName = const_cast<char*>(settings.user.c_str());
  session->securityNameLen = settings.user.size();
  session->contextName = const_cast<char*>(settings.context.c_str());
  session->contextNameLen = settings.context.size();
  // The engine is learnt by DiscoverEngine, which the stop signal can cut
  // short; the open would probe with a blocking exchange.
  session->flags |= SNMP_FLAGS_DONT_PROBE;
  switch (settings.level) {
    case V3Settings::Level::kNoAuthNoPriv:
      session->securityLevel = SNMP_SEC_LEVEL_NOAUTH;
      // Without authentication there can be no privacy either, so no protocol or key is set.
      return;
    case V3Settings::Level::kAuthNoPriv:
      session->securityLevel = SNMP_SEC_LEVEL_AUTHNOPRIV;
      break;
    case V3Settings::Level::kAuthPriv:
      session->securityLevel = SNMP_SEC_LEVEL_AUTHPRIV;
      break;
  }
  const UsmProtocol* auth = FindProtocol(AuthProtocols(), settings.authProtocol);
  if (auth == nullptr) return;  // the settings read refuses it
  session->securityAuthProto = const_cast<oid*>(auth->id);
  session->securityAuthProtoLen = auth->length;
  std::memcpy(session->securityAuthKey, keys.auth, keys.authLength);
  session->securityAuthKeyLen = keys.authLength;
  if (settings.level != V3Settings::Level::kAuthPriv) return;
  const UsmProtocol* priv = FindProtocol(PrivProtocols(), settings.privProtocol);
  if (priv == nullptr) return;  // the settings read refuses it
  session->securityPrivProto = const_cast<oid*>(priv->id);
  session->securityPrivProtoLen = priv->length;
  std::memcpy(session->securityPrivKey, keys.priv, keys.privLength);
  session->securityPrivKeyLen = keys.privLength;
}

}  // namespace fc
