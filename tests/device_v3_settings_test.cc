#include <string>

#include <gtest/gtest.h>
#include <json/value.h>

#include "snmp/snmp_v3_keys.h"
#include "snmp/snmp_v3_settings.h"
#include "support/device_support.h"

namespace {

using fc::V3Settings;
using fc_test::ParseJson;

const char kSecret[] = "Secret-Pass-7781";

fc::V3SettingsResult Parse(const std::string& app, const V3Settings& current = V3Settings()) {
  return fc::ParseV3Settings(ParseJson(app), current);
}

TEST(V3Settings, DefaultsToV2cAndTakesEveryKey) {
  EXPECT_EQ(Parse("{}").settings, V3Settings());
  EXPECT_EQ(Parse("{}").settings.version, V3Settings::Version::k2c);

  const auto parsed = Parse(std::string(R"({"snmp_version":3,"snmp_user":"ops",)") +
                            R"("snmp_security_level":"authPriv","snmp_auth_protocol":"sha-512",)" +
                            R"("snmp_auth_passphrase":")" + kSecret +
                            R"(","snmp_priv_protocol":"AES-256","snmp_priv_passphrase":")" +
                            kSecret + R"(","snmp_context":"cab"})");
  ASSERT_EQ(parsed.error, "");
  const V3Settings& s = parsed.settings;
  EXPECT_EQ(s.version, V3Settings::Version::k3);
  EXPECT_EQ(s.user, "ops");
  EXPECT_EQ(s.level, V3Settings::Level::kAuthPriv);
  EXPECT_EQ(s.authProtocol, "SHA-512");  // the canonical name
  EXPECT_EQ(s.privProtocol, "AES-256");
  EXPECT_EQ(s.authPassphrase, kSecret);
  EXPECT_EQ(s.context, "cab");

  // Keys left out keep what the last settings gave.
  const auto again = Parse(R"({"snmp_security_level":"authNoPriv"})", s);
  ASSERT_EQ(again.error, "");
  EXPECT_EQ(again.settings.user, "ops");
  EXPECT_EQ(again.settings.level, V3Settings::Level::kAuthNoPriv);
  EXPECT_EQ(again.settings.authProtocol, "SHA-512");
}

TEST(V3Settings, SettingsThatCannotWorkNameTheKeyAndNoSecret) {
  const std::string v3 = R"("snmp_version":"3","snmp_user":"ops",)";
  const std::string pass = std::string(R"("snmp_auth_passphrase":")") + kSecret + "\"";
  struct Case {
    std::string app;
    std::string key;
  };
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
      // A misspelt protocol shows even while v2c is in force.
      {R"({"snmp_auth_protocol":"SHA1-"})", "snmp_auth_protocol"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.app);
    const std::string error = Parse(c.app).error;
    EXPECT_EQ(error.rfind("appSetting." + c.key + ": ", 0), 0u) << error;
    EXPECT_EQ(error.find(kSecret), std::string::npos) << error;
    EXPECT_EQ(error.find("short7!"), std::string::npos) << error;
  }
  // Without v3 nothing is required.
  EXPECT_EQ(Parse(R"({"snmp_security_level":"authPriv"})").error, "");
  EXPECT_EQ(Parse("{" + v3 + R"("snmp_security_level":"noAuthNoPriv"})").error, "");
}

TEST(V3Settings, TheLibraryOffersAtLeastTheCommonProtocols) {
  for (const char* name : {"SHA", "SHA-256", "SHA-512"}) {
    EXPECT_NE(fc::FindProtocol(fc::AuthProtocols(), name), nullptr) << name;
  }
  for (const char* name : {"AES", "AES-192", "AES-256"}) {
    EXPECT_NE(fc::FindProtocol(fc::PrivProtocols(), name), nullptr) << name;
  }
}

TEST(V3Credentials, DerivesOncePerSettingsChange) {
  V3Settings s = Parse(std::string(R"({"snmp_version":"3","snmp_user":"ops",)") +
                       R"("snmp_auth_passphrase":")" + kSecret + R"(","snmp_priv_passphrase":")" +
                       kSecret + R"("})")
                     .settings;
  fc::V3Credentials credentials;
  EXPECT_TRUE(credentials.Update(s));
  EXPECT_FALSE(credentials.Update(s));
  netsnmp_session first{};
  credentials.ApplyTo(&first);
  EXPECT_EQ(first.version, SNMP_VERSION_3);
  EXPECT_EQ(first.securityLevel, SNMP_SEC_LEVEL_AUTHPRIV);
  EXPECT_NE(first.flags & SNMP_FLAGS_DONT_PROBE, 0);
  EXPECT_EQ(first.securityAuthKeyLen, 32u);  // a SHA-256 master key
  EXPECT_EQ(first.securityPrivKeyLen, 32u);

  s.authPassphrase = "Other-Pass-0000";
  EXPECT_TRUE(credentials.Update(s));
  netsnmp_session second{};
  credentials.ApplyTo(&second);
  EXPECT_NE(std::string(reinterpret_cast<const char*>(first.securityAuthKey), 32),
            std::string(reinterpret_cast<const char*>(second.securityAuthKey), 32));
  // The privacy key did not change with the other passphrase.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(first.securityPrivKey), 32),
            std::string(reinterpret_cast<const char*>(second.securityPrivKey), 32));

  // v2c leaves a session alone.
  fc::V3Credentials v2c;
  EXPECT_TRUE(v2c.Update(V3Settings()));
  netsnmp_session untouched{};
  untouched.version = SNMP_VERSION_2c;
  v2c.ApplyTo(&untouched);
  EXPECT_EQ(untouched.version, SNMP_VERSION_2c);
  EXPECT_EQ(untouched.flags, 0);
}

}  // namespace
