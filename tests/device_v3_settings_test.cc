/*
 * Feeds short appSetting texts through fc::ReadSettings, checks the SNMPv3 settings and keys that
 * come out, and then puts such settings into a net-snmp session with fc::ApplyV3. Parse takes the
 * settings in force as its second argument, so a test can chain reads and see what a later text
 * keeps, replaces or makes void. A text that is refused shows in the result's error, which must
 * begin with the key at fault and must not repeat a passphrase. No session is opened: the tests
 * fill a zeroed netsnmp_session and read its fields back.
 */
#include <string>

#include <gtest/gtest.h>
#include <json/value.h>

#include "device/device_settings.h"
#include "snmp/snmp_v3_keys.h"
#include "snmp/snmp_v3_settings.h"
#include "support/device_support.h"

namespace {

using fc::V3Settings;
using fc_test::ParseJson;

// Serves as both the authentication and the privacy passphrase, so one search of an error text
// finds a leak of either.
const char kSecret[] = "Secret-Pass-7781";

// The SNMPv3 part of the settings read, from an appSetting text.
fc::SettingsRead Parse(const std::string& app,
                       const fc::DeviceSettings& current = fc::DeviceSettings()) {
  Json::Value setting(Json::objectValue);
  setting["appSetting"] = ParseJson(app);
  return fc::ReadSettings(setting, current);
}

TEST(V3Settings, DefaultsToV2cAndTakesEveryKey) {
  EXPECT_EQ(Parse("{}").settings.v3, V3Settings());
  EXPECT_EQ(Parse("{}").settings.v3.version, V3Settings::Version::k2c);

  // The version is a number here and a string in the tests below; both forms are accepted. The
  // protocol name is matched without regard to case, unlike the security level, whose misspelling
  // "authpriv" is refused further down.
  const auto parsed = Parse(std::string(R"({"snmp_version":3,"snmp_user":"ops",)") +
                            R"("snmp_security_level":"authPriv","snmp_auth_protocol":"sha-512",)" +
                            R"("snmp_auth_passphrase":")" + kSecret +
                            R"(","snmp_priv_protocol":"AES-256","snmp_priv_passphrase":")" +
                            kSecret + R"(","snmp_context":"cab"})");
  ASSERT_EQ(parsed.error, "");
  const V3Settings& s = parsed.settings.v3;
  EXPECT_EQ(s.version, V3Settings::Version::k3);
  EXPECT_EQ(s.user, "ops");
  EXPECT_EQ(s.level, V3Settings::Level::kAuthPriv);
  EXPECT_EQ(s.authProtocol, "SHA-512");  // the canonical name
  EXPECT_EQ(s.privProtocol, "AES-256");
  EXPECT_EQ(s.context, "cab");
  // The passphrases became keys: SHA-512 master keys.
  EXPECT_EQ(parsed.settings.keys.hash, "SHA-512");
  // SHA-512 gives 512 / 8 = 64 bytes. The privacy key has the same length because it too is made
  // with the authentication hash and is not yet cut to what the cipher needs.
  EXPECT_EQ(parsed.settings.keys.authLength, 64u);
  EXPECT_EQ(parsed.settings.keys.privLength, 64u);

  // Keys left out keep what the last settings gave, the keys too.
  const auto again = Parse(R"({"snmp_security_level":"authNoPriv"})", parsed.settings);
  ASSERT_EQ(again.error, "");
  EXPECT_EQ(again.settings.v3.user, "ops");
  EXPECT_EQ(again.settings.v3.level, V3Settings::Level::kAuthNoPriv);
  EXPECT_EQ(again.settings.v3.authProtocol, "SHA-512");
  // The privacy key survives as well, although authNoPriv does not use it.
  EXPECT_EQ(again.settings.keys, parsed.settings.keys);
}

TEST(V3Settings, SettingsThatCannotWorkNameTheKeyAndNoSecret) {
  // This fragment ends in a comma and `pass` does not, so a case that puts more after `pass`
  // brings its own comma.
  const std::string v3 = R"("snmp_version":"3","snmp_user":"ops",)";
  const std::string pass = std::string(R"("snmp_auth_passphrase":")") + kSecret + "\"";
  struct Case {
    std::string app;
    std::string key;
  };
  // The names of 33 characters are one over the 32 that SNMPv3 allows for a user or a context. The
  // seven-character passphrases are one short of the required eight.
  const Case cases[] = {
      {R"({"snmp_version":"1"})", "snmp_version"},
      {R"({"snmp_version":"3"})", "snmp_user"},
      {R"({"snmp_version":"3","snmp_user":")" + std::string(33, 'u') + "\"}", "snmp_user"},
      {"{" + v3 + R"("snmp_security_level":"authpriv"})", "snmp_security_level"},
      {"{" + v3 + R"("snmp_security_level":"authNoPriv","snmp_auth_passphrase":"short7!"})",
       "snmp_auth_passphrase"},
      {"{" + v3 + R"("snmp_security_level":"authNoPriv"})", "snmp_auth_passphrase"},
      {"{" + v3 + pass + "}", "snmp_priv_passphrase"},  // authPriv by default
      {"{" + v3 + pass + R"(,"snmp_priv_passphrase":"1234567"})", "snmp_priv_passphrase"},
      {"{" + v3 + pass + R"(,"snmp_auth_protocol":"SHA-999"})", "snmp_auth_protocol"},
      {"{" + v3 + pass + R"(,"snmp_priv_protocol":"AES-512"})", "snmp_priv_protocol"},
      {"{" + v3 + R"("snmp_context":")" + std::string(33, 'c') + "\"}", "snmp_context"},
      {R"({"snmp_user":["ops"]})", "snmp_user"},
      // The library reads both as C strings: past a NUL it would read on.
      {"{" + v3 + pass + R"(,"snmp_security_level":"authNoPriv","snmp_user":"op\u0000s"})",
       "snmp_user"},
      {R"({"snmp_context":"ca\u0000b"})", "snmp_context"},
      // Keys derived under another hash are void: a new protocol needs its
      // passphrase again.
      {"{" + v3 + R"("snmp_security_level":"authNoPriv","snmp_auth_protocol":"SHA"})",
       "snmp_auth_passphrase"},
      // A misspelt protocol shows even while v2c is in force.
      {R"({"snmp_auth_protocol":"SHA1-"})", "snmp_auth_protocol"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.app);
    fc::DeviceSettings keyed;
    // Only the case that asks for plain "SHA" matches, since the closing quote rules out "SHA-999"
    // and "SHA1-". It starts from settings that already hold SHA-256 keys, and the assertion makes
    // sure of them: the refusal must come from the changed hash, not from keys that were never
    // there.
    if (c.app.find("SHA\"") != std::string::npos) {
      keyed = Parse("{" + pass + R"(,"snmp_auth_protocol":"SHA-256"})").settings;
      ASSERT_GT(keyed.keys.authLength, 0u);
    }
    const std::string error = Parse(c.app, keyed).error;
    // Searching backwards from position 0 can match only at the very start, so this tests for a
    // prefix.
    EXPECT_EQ(error.rfind("appSetting." + c.key + ": ", 0), 0u) << error;
    EXPECT_EQ(error.find(kSecret), std::string::npos) << error;
    EXPECT_EQ(error.find("short7!"), std::string::npos) << error;
  }
  // Without v3 nothing is required.
  EXPECT_EQ(Parse(R"({"snmp_security_level":"authPriv"})").error, "");
  // At noAuthNoPriv the user name alone is enough.
  EXPECT_EQ(Parse("{" + v3 + R"("snmp_security_level":"noAuthNoPriv"})").error, "");
}

// Which protocols there are depends on how net-snmp was built, so this fails on a build that lacks
// one of them.
TEST(V3Settings, TheLibraryOffersAtLeastTheCommonProtocols) {
  for (const char* name : {"SHA", "SHA-256", "SHA-512"}) {
    EXPECT_NE(fc::FindProtocol(fc::AuthProtocols(), name), nullptr) << name;
  }
  for (const char* name : {"AES", "AES-192", "AES-256"}) {
    EXPECT_NE(fc::FindProtocol(fc::PrivProtocols(), name), nullptr) << name;
  }
}

TEST(V3Keys, ApplyPointsASessionAtTheUserAndItsKeys) {
  const fc::DeviceSettings first =
      Parse(std::string(R"({"snmp_version":"3","snmp_user":"ops",)") +
            R"("snmp_auth_passphrase":")" + kSecret + R"(","snmp_priv_passphrase":")" + kSecret +
            R"("})")
          .settings;
  netsnmp_session session{};
  fc::ApplyV3(first.v3, first.keys, &session);
  EXPECT_EQ(session.version, SNMP_VERSION_3);
  EXPECT_EQ(session.securityLevel, SNMP_SEC_LEVEL_AUTHPRIV);
  EXPECT_EQ(std::string(session.securityName, session.securityNameLen), "ops");
  // Without this flag net-snmp sends a probe for the agent's engine ID, and waits for its answer,
  // while it opens a v3 session.
  EXPECT_NE(session.flags & SNMP_FLAGS_DONT_PROBE, 0);
  // Neither passphrase came with a protocol, so the default hash applies: 256 / 8 = 32 bytes.
  EXPECT_EQ(session.securityAuthKeyLen, 32u);  // a SHA-256 master key
  EXPECT_EQ(session.securityPrivKeyLen, 32u);
  // Keys are raw bytes that may contain zeros, so they are compared by length and not as C
  // strings.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(session.securityAuthKey), 32),
            std::string(reinterpret_cast<const char*>(first.keys.auth), 32));

  // Another auth passphrase changes that key only.
  const fc::DeviceSettings second =
      Parse(R"({"snmp_auth_passphrase":"Other-Pass-0000"})", first).settings;
  EXPECT_NE(second.keys, first.keys);
  EXPECT_NE(std::string(reinterpret_cast<const char*>(first.keys.auth), 32),
            std::string(reinterpret_cast<const char*>(second.keys.auth), 32));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(first.keys.priv), 32),
            std::string(reinterpret_cast<const char*>(second.keys.priv), 32));
  // The same passphrases again: the same keys, so no change to see.
  EXPECT_EQ(Parse(std::string(R"({"snmp_auth_passphrase":")") + kSecret + R"("})", second)
                .settings.keys,
            first.keys);

  // v2c leaves a session alone.
  netsnmp_session untouched{};
  // Set beforehand so that the checks below can tell an untouched session from one that was
  // written to.
  untouched.version = SNMP_VERSION_2c;
  fc::ApplyV3(V3Settings(), fc::V3Keys(), &untouched);
  EXPECT_EQ(untouched.version, SNMP_VERSION_2c);
  EXPECT_EQ(untouched.flags, 0);
}

}  // namespace
