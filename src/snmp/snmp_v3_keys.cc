#include "snmp/snmp_v3_keys.h"

#include <cstring>
#include <stdexcept>
#include <string>

namespace fc {
namespace {

void Derive(const UsmProtocol& hash, const std::string& passphrase, u_char* key,
            std::size_t capacity, std::size_t* length, const char* key_name) {
  *length = capacity;
  if (generate_Ku(hash.id, static_cast<u_int>(hash.length),
                  reinterpret_cast<const u_char*>(passphrase.data()), passphrase.size(), key,
                  length) != SNMPERR_SUCCESS) {
    *length = 0;
    throw std::runtime_error(std::string("appSetting.") + key_name +
                             ": the SNMP library derived no key from it");
  }
}

}  // namespace

bool V3Credentials::Update(const V3Settings& settings) {
  if (derived_ && settings == settings_) return false;
  V3Credentials next;
  next.settings_ = settings;
  next.derived_ = true;
  if (settings.version == V3Settings::Version::k3 &&
      settings.level != V3Settings::Level::kNoAuthNoPriv) {
    // Both keys come from the authentication protocol's hash.
    const UsmProtocol* hash = FindProtocol(AuthProtocols(), settings.authProtocol);
    if (hash == nullptr) throw std::runtime_error("appSetting.snmp_auth_protocol: not offered");
    Derive(*hash, settings.authPassphrase, next.authKey_, sizeof(next.authKey_),
           &next.authKeyLength_, "snmp_auth_passphrase");
    if (settings.level == V3Settings::Level::kAuthPriv) {
      Derive(*hash, settings.privPassphrase, next.privKey_, sizeof(next.privKey_),
             &next.privKeyLength_, "snmp_priv_passphrase");
    }
  }
  *this = next;
  return true;
}

void V3Credentials::ApplyTo(netsnmp_session* session) const {
  if (settings_.version != V3Settings::Version::k3) return;
  session->version = SNMP_VERSION_3;
  session->securityModel = SNMP_SEC_MODEL_USM;
  session->securityName = const_cast<char*>(settings_.user.c_str());
  session->securityNameLen = settings_.user.size();
  session->contextName = const_cast<char*>(settings_.context.c_str());
  session->contextNameLen = settings_.context.size();
  // The engine is learnt by DiscoverEngine, which the stop signal can cut
  // short; the open would probe with a blocking exchange.
  session->flags |= SNMP_FLAGS_DONT_PROBE;
  switch (settings_.level) {
    case V3Settings::Level::kNoAuthNoPriv:
      session->securityLevel = SNMP_SEC_LEVEL_NOAUTH;
      return;
    case V3Settings::Level::kAuthNoPriv:
      session->securityLevel = SNMP_SEC_LEVEL_AUTHNOPRIV;
      break;
    case V3Settings::Level::kAuthPriv:
      session->securityLevel = SNMP_SEC_LEVEL_AUTHPRIV;
      break;
  }
  const UsmProtocol* auth = FindProtocol(AuthProtocols(), settings_.authProtocol);
  if (auth == nullptr) return;  // Update refused it
  session->securityAuthProto = const_cast<oid*>(auth->id);
  session->securityAuthProtoLen = auth->length;
  std::memcpy(session->securityAuthKey, authKey_, authKeyLength_);
  session->securityAuthKeyLen = authKeyLength_;
  if (settings_.level != V3Settings::Level::kAuthPriv) return;
  const UsmProtocol* priv = FindProtocol(PrivProtocols(), settings_.privProtocol);
  if (priv == nullptr) return;  // ParseV3Settings refuses it
  session->securityPrivProto = const_cast<oid*>(priv->id);
  session->securityPrivProtoLen = priv->length;
  std::memcpy(session->securityPrivKey, privKey_, privKeyLength_);
  session->securityPrivKeyLen = privKeyLength_;
}

}  // namespace fc
