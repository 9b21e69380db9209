/*
 * Compares the settings of two users and turns the protocol names they hold into the object ids of
 * the library. Both tables follow the library's compile-time switches, so a valid name may be
 * absent from one build, and FindProtocol then gives null, which its caller has to handle.
 */
#include "snmp/snmp_v3_settings.h"

#include <strings.h>

#include <cstring>
#include <tuple>

namespace fc {

bool V3Settings::operator==(const V3Settings& o) const {
  return std::tie(version, user, level, authProtocol, privProtocol, context) ==
         std::tie(o.version, o.user, o.level, o.authProtocol, o.privProtocol, o.context);
}

const std::vector<UsmProtocol>& AuthProtocols() {
  // Built at the first call and not changed after it, so a pointer that FindProtocol returns into
  // it stays good until the program exits.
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
    // strcasecmp stops at a NUL, so the sizes are compared first: "AES" followed by a NUL and one
    // letter has size 5 against 3 and does not match.
    if (name.size() == std::strlen(protocol.name) &&
        ::strcasecmp(protocol.name, name.c_str()) == 0) {
      return &protocol;
    }
  }
  return nullptr;
}

}  // namespace fc
