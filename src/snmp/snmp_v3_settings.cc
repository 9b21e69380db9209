#include "snmp/snmp_v3_settings.h"

#include <strings.h>

#include <algorithm>
#include <iterator>
#include <tuple>

#include "model/setting_value.h"

namespace fc {
namespace {

// SnmpAdminString (RFC 3411) limits user and context names.
constexpr std::size_t kMaxNameLength = 32;

std::string Names(const std::vector<UsmProtocol>& protocols) {
  std::string names;
  for (const UsmProtocol& protocol : protocols) {
    names += (names.empty() ? "" : ", ") + std::string(protocol.name);
  }
  return names;
}

// Reads one text key into `into` when it is set; false for arrays and
// objects, which have no text.
bool ReadText(const Json::Value& app, const char* key, std::string& into) {
  const Json::Value& value = Member(app, key);
  if (value.isNull()) return true;
  if (value.isArray() || value.isObject()) return false;
  into = value.asString();
  return true;
}

std::string KeyError(const char* key, const std::string& reason) {
  return std::string("appSetting.") + key + ": " + reason;
}

}  // namespace

bool V3Settings::operator==(const V3Settings& o) const {
  return std::tie(version, user, level, authProtocol, authPassphrase, privProtocol,
                  privPassphrase, context) == std::tie(o.version, o.user, o.level, o.authProtocol,
                                                       o.authPassphrase, o.privProtocol,
                                                       o.privPassphrase, o.context);
}

const std::vector<UsmProtocol>& AuthProtocols() {
  static const std::vector<UsmProtocol> protocols = {
#ifndef NETSNMP_DISABLE_MD5
      {"MD5", usmHMACMD5AuthProtocol, OID_LENGTH(usmHMACMD5AuthProtocol)},
#endif
      {"SHA", usmHMACSHA1AuthProtocol, OID_LENGTH(usmHMACSHA1AuthProtocol)},
#ifdef HAVE_EVP_SHA224
      {"SHA-224", usmHMAC128SHA224AuthProtocol, OID_LENGTH(usmHMAC128SHA224AuthProtocol)},
      {"SHA-256", usmHMAC192SHA256AuthProtocol, OID_LENGTH(usmHMAC192SHA256AuthProtocol)},
#endif
#ifdef HAVE_EVP_SHA384
      {"SHA-384", usmHMAC256SHA384AuthProtocol, OID_LENGTH(usmHMAC256SHA384AuthProtocol)},
      {"SHA-512", usmHMAC384SHA512AuthProtocol, OID_LENGTH(usmHMAC384SHA512AuthProtocol)},
#endif
  };
  return protocols;
}

const std::vector<UsmProtocol>& PrivProtocols() {
  static const std::vector<UsmProtocol> protocols = {
#ifndef NETSNMP_DISABLE_DES
      {"DES", usmDESPrivProtocol, OID_LENGTH(usmDESPrivProtocol)},
#endif
      {"AES", usmAESPrivProtocol, OID_LENGTH(usmAESPrivProtocol)},
#ifdef NETSNMP_DRAFT_BLUMENTHAL_AES_04
      {"AES-192", usmAES192PrivProtocol, OID_LENGTH(usmAES192PrivProtocol)},
      {"AES-256", usmAES256PrivProtocol, OID_LENGTH(usmAES256PrivProtocol)},
#endif
  };
  return protocols;
}

const UsmProtocol* FindProtocol(const std::vector<UsmProtocol>& protocols,
                                const std::string& name) {
  for (const UsmProtocol& protocol : protocols) {
    if (::strcasecmp(protocol.name, name.c_str()) == 0) return &protocol;
  }
  return nullptr;
}

V3SettingsResult ParseV3Settings(const Json::Value& app, const V3Settings& current) {
  V3SettingsResult result{current, {}};
  V3Settings& s = result.settings;
  std::string version = s.version == V3Settings::Version::k3 ? "3" : "2c";
  const char* const kLevels[] = {"noAuthNoPriv", "authNoPriv", "authPriv"};
  std::string level = kLevels[static_cast<int>(s.level)];
  struct Text {
    const char* key;
    std::string* into;
  };
  const Text texts[] = {{"snmp_version", &version},
                        {"snmp_user", &s.user},
                        {"snmp_security_level", &level},
                        {"snmp_auth_protocol", &s.authProtocol},
                        {"snmp_auth_passphrase", &s.authPassphrase},
                        {"snmp_priv_protocol", &s.privProtocol},
                        {"snmp_priv_passphrase", &s.privPassphrase},
                        {"snmp_context", &s.context}};
  for (const Text& text : texts) {
    if (!ReadText(app, text.key, *text.into)) {
      result.error = KeyError(text.key, "must be text");
      return result;
    }
  }

  if (version == "2c") {
    s.version = V3Settings::Version::k2c;
  } else if (version == "3") {
    s.version = V3Settings::Version::k3;
  } else {
    result.error = KeyError("snmp_version", "must be \"2c\" or \"3\"");
    return result;
  }
  const auto named = std::find(std::begin(kLevels), std::end(kLevels), level);
  if (named == std::end(kLevels)) {
    result.error = KeyError("snmp_security_level", "must be noAuthNoPriv, authNoPriv or authPriv");
    return result;
  }
  s.level = static_cast<V3Settings::Level>(named - std::begin(kLevels));
  // A misspelt protocol shows at once, whatever the version.
  const UsmProtocol* auth = FindProtocol(AuthProtocols(), s.authProtocol);
  if (auth == nullptr) {
    result.error = KeyError("snmp_auth_protocol", "must be one of " + Names(AuthProtocols()));
    return result;
  }
  s.authProtocol = auth->name;
  const UsmProtocol* priv = FindProtocol(PrivProtocols(), s.privProtocol);
  if (priv == nullptr) {
    result.error = KeyError("snmp_priv_protocol", "must be one of " + Names(PrivProtocols()));
    return result;
  }
  s.privProtocol = priv->name;
  if (s.context.size() > kMaxNameLength) {
    result.error = KeyError("snmp_context", "must have at most 32 characters");
    return result;
  }
  if (s.version != V3Settings::Version::k3) return result;

  if (s.user.empty() || s.user.size() > kMaxNameLength) {
    result.error = KeyError("snmp_user", "SNMPv3 needs a user name of 1 to 32 characters");
    return result;
  }
  const std::string minimum = "needs a passphrase of at least " +
                              std::to_string(USM_LENGTH_P_MIN) + " characters";
  if (s.level != V3Settings::Level::kNoAuthNoPriv && s.authPassphrase.size() < USM_LENGTH_P_MIN) {
    result.error = KeyError("snmp_auth_passphrase", "authNoPriv and authPriv " + minimum);
    return result;
  }
  if (s.level == V3Settings::Level::kAuthPriv && s.privPassphrase.size() < USM_LENGTH_P_MIN) {
    result.error = KeyError("snmp_priv_passphrase", "authPriv " + minimum);
    return result;
  }
  return result;
}

}  // namespace fc
