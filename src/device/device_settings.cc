/*
 * Lays the keys of a JSON setting over a copy of the current settings and checks the outcome.
 * ReadSettings first refuses arrays and objects, then reads the plain keys, the numbers and last
 * the SNMPv3 part, where passphrases become keys. Each step reports by text, empty for success,
 * and the first error ends the read. StartOffset stands apart: it hashes a data id and an address
 * into a start delay.
 */
#include "device/device_settings.h"

#include <algorithm>
#include <iterator>

#include "base/secret.h"
#include "model/number_setting.h"
#include "model/setting_value.h"

namespace fc {
namespace {

constexpr long kMaxTimeoutMs = 24L * 60 * 60 * 1000;
constexpr long kMaxRetries = 100;
// SnmpAdminString (RFC 3411) limits user and context names.
constexpr std::size_t kMaxNameLength = 32;

std::string KeyError(const char* key, const std::string& reason) {
  return std::string("appSetting.") + key + ": " + reason;
}

// The keys read as a number or text: the JSON library has no text for an
// array or an object.
const char* const kScalarKeys[] = {
    "use_thread",          "b_mode",          "signal_values",       "spread_start",
    "community",
    "snmp_timeout_ms",     "snmp_retries",    "snmp_non_repeaters",  "snmp_max_repetitions",
    "snmp_version",        "snmp_user",       "snmp_security_level", "snmp_auth_protocol",
    "snmp_auth_passphrase", "snmp_priv_protocol", "snmp_priv_passphrase", "snmp_context"};

std::string CheckScalars(const Json::Value& app) {
  for (const char* key : kScalarKeys) {
    const Json::Value& value = Member(app, key);
    if (value.isArray() || value.isObject()) return KeyError(key, "must be a number or text");
  }
  return "";
}

void ReadText(const Json::Value& app, const char* key, std::string& into) {
  const Json::Value& value = Member(app, key);
  // An empty text replaces the current one; only null keeps it. A JSON number is taken as its
  // text, so snmp_version may be 3 as well as "3".
  if (!value.isNull()) into = value.asString();
}

void ReadNumbers(const Json::Value& app, DeviceSettings& s) {
  // Out-of-range values are clamped rather than left to wrap.
  const Json::Value& timeout = Member(app, "snmp_timeout_ms");
  if (!timeout.isNull()) {
    const double ms = ToNumber(timeout);
    // Zero or less keeps the current timeout. The key is in milliseconds and the field in
    // microseconds: 2500 is stored as 2500000.
    if (ms > 0) s.timeoutUs = ClampToLong(ms, 1, kMaxTimeoutMs) * 1000;
  }
  const Json::Value& retries = Member(app, "snmp_retries");
  if (!retries.isNull()) {
    const double count = ToNumber(retries);
    // Unlike the timeout, 0 is a valid choice here, and only a negative count is ignored; 250 is
    // cut to 100.
    if (count >= 0) s.retries = static_cast<int>(ClampToLong(count, 0, kMaxRetries));
  }
  const Json::Value& nonRepeaters = Member(app, "snmp_non_repeaters");
  if (!nonRepeaters.isNull()) {
    const double value = ToNumber(nonRepeaters);
    if (value >= 0) s.shape.nonRepeaters = ClampToLong(value, 0, 1);
  }
  const Json::Value& maxRepetitions = Member(app, "snmp_max_repetitions");
  if (!maxRepetitions.isNull()) {
    const double value = ToNumber(maxRepetitions);
    // Too small a value is ignored, not raised to the minimum, while too large a one is cut to the
    // maximum.
    if (value >= kMinRepetitions) {
      s.shape.maxRepetitions = ClampToLong(value, kMinRepetitions, kMaxRepetitions);
    }
  }
}

std::string Names(const std::vector<UsmProtocol>& protocols) {
  std::string names;
  for (const UsmProtocol& protocol : protocols) {
    names += (names.empty() ? "" : ", ") + std::string(protocol.name);
  }
  return names;
}

// A given passphrase becomes its key under `hash`; one too short to use
// leaves no key (an error only where a key is needed).
std::string ReadPassphrase(const Json::Value& app, const char* key, const UsmProtocol& hash,
                           u_char* into, std::size_t capacity, std::size_t* length,
                           std::string* derivedUnder) {
  const Json::Value& value = Member(app, key);
  // Without a new passphrase the key derived earlier stays, so a host can send other settings
  // again without repeating it.
  if (value.isNull()) return "";
  const SecretText passphrase(value.asString());
  *length = 0;
  // The length is already 0 here, so the previous key does not stay in force behind a passphrase
  // that was too short. ReadV3 turns the zero length into an error if the security level needs
  // this key.
  if (passphrase.text().size() < USM_LENGTH_P_MIN) return "";
  if (!DeriveKey(hash, passphrase.text(), into, capacity, length)) {
    return KeyError(key, "the SNMP library derived no key from it");
  }
  *derivedUnder = hash.name;
  return "";
}

std::string ReadV3(const Json::Value& app, V3Settings& s, V3Keys& keys) {
  // The current version and level are put back into text so that kept and given values pass
  // through the same checks below.
  std::string version = s.version == V3Settings::Version::k3 ? "3" : "2c";
  // Must stand in the order of V3Settings::Level: the level indexes this array here, and the
  // position found is cast back to a level further down.
  const char* const kLevels[] = {"noAuthNoPriv", "authNoPriv", "authPriv"};
  std::string level = kLevels[static_cast<int>(s.level)];
  ReadText(app, "snmp_version", version);
  ReadText(app, "snmp_user", s.user);
  ReadText(app, "snmp_security_level", level);
  ReadText(app, "snmp_auth_protocol", s.authProtocol);
  ReadText(app, "snmp_priv_protocol", s.privProtocol);
  ReadText(app, "snmp_context", s.context);

  // The library takes both as C strings: a NUL would end them early and it
  // would read on past the text.
  if (s.user.find('\0') != std::string::npos) {
    return KeyError("snmp_user", "must not contain a NUL character");
  }
  if (s.context.find('\0') != std::string::npos) {
    return KeyError("snmp_context", "must not contain a NUL character");
  }
  if (version == "2c") {
    s.version = V3Settings::Version::k2c;
  } else if (version == "3") {
    s.version = V3Settings::Version::k3;
  } else {
    return KeyError("snmp_version", "must be \"2c\" or \"3\"");
  }
  const auto named = std::find(std::begin(kLevels), std::end(kLevels), level);
  if (named == std::end(kLevels)) {
    return KeyError("snmp_security_level", "must be noAuthNoPriv, authNoPriv or authPriv");
  }
  s.level = static_cast<V3Settings::Level>(named - std::begin(kLevels));
  // A misspelt protocol shows at once, whatever the version.
  const UsmProtocol* auth = FindProtocol(AuthProtocols(), s.authProtocol);
  if (auth == nullptr) {
    return KeyError("snmp_auth_protocol", "must be one of " + Names(AuthProtocols()));
  }
  s.authProtocol = auth->name;
  const UsmProtocol* priv = FindProtocol(PrivProtocols(), s.privProtocol);
  if (priv == nullptr) {
    return KeyError("snmp_priv_protocol", "must be one of " + Names(PrivProtocols()));
  }
  s.privProtocol = priv->name;
  if (s.context.size() > kMaxNameLength) {
    return KeyError("snmp_context", "must have at most 32 characters");
  }

  // Keys derived under another hash are of no use now.
  if (keys.hash != auth->name) keys = V3Keys();
  std::string error = ReadPassphrase(app, "snmp_auth_passphrase", *auth, keys.auth,
                                     sizeof(keys.auth), &keys.authLength, &keys.hash);
  if (!error.empty()) return error;
  // The privacy key is derived under the authentication hash as well, which is why a change of
  // that hash drops both keys above.
  error = ReadPassphrase(app, "snmp_priv_passphrase", *auth, keys.priv, sizeof(keys.priv),
                         &keys.privLength, &keys.hash);
  if (!error.empty()) return error;
  // Under 2c the user, level and keys are still read and kept, but a missing user or key is no
  // error.
  if (s.version != V3Settings::Version::k3) return "";

  if (s.user.empty() || s.user.size() > kMaxNameLength) {
    return KeyError("snmp_user", "SNMPv3 needs a user name of 1 to 32 characters");
  }
  const std::string minimum = "needs a passphrase of at least " +
                              std::to_string(USM_LENGTH_P_MIN) + " characters";
  // Tests the key, not whether this setting brought a passphrase, so a key kept from an earlier
  // setting is enough.
  if (s.level != V3Settings::Level::kNoAuthNoPriv && keys.authLength == 0) {
    return KeyError("snmp_auth_passphrase", "authNoPriv and authPriv " + minimum);
  }
  if (s.level == V3Settings::Level::kAuthPriv && keys.privLength == 0) {
    return KeyError("snmp_priv_passphrase", "authPriv " + minimum);
  }
  return "";
}

}  // namespace

std::chrono::milliseconds StartOffset(uint32_t dataId, const std::string& address,
                                      std::chrono::milliseconds pause) {
  // Also keeps the modulo below from dividing by zero. A pause of 5000 ms gives offsets from 0 to
  // 4999.
  if (pause.count() <= 0) return std::chrono::milliseconds(0);
  // FNV-1a over the id's four bytes, low first, then the address.
  uint64_t hash = 14695981039346656037ull;
  const auto mix = [&hash](unsigned char byte) {
    hash ^= byte;
    hash *= 1099511628211ull;
  };
  // Shifting fixes the byte order whatever the machine's own: id 0x01020304 goes in as 04, 03, 02,
  // 01.
  for (int shift = 0; shift < 32; shift += 8) mix(static_cast<unsigned char>(dataId >> shift));
  for (const char c : address) mix(static_cast<unsigned char>(c));
  return std::chrono::milliseconds(static_cast<long long>(
      hash % static_cast<uint64_t>(pause.count())));
}

ModeRead ReadMode(const Json::Value& setting) {
  ModeRead read;
  const Json::Value& given = Member(Member(setting, "appSetting"), "b_mode");
  if (given.isNull()) return read;
  // ReadSettings has made this check through CheckScalars before it calls here; it is repeated for
  // callers that read the mode alone.
  if (given.isArray() || given.isObject()) {
    read.error = KeyError("b_mode", "must be a number or text");
    return read;
  }
  read.mode = static_cast<int>(ToLong(given));
  return read;
}

SettingsRead ReadSettings(const Json::Value& setting, const DeviceSettings& current) {
  // Starting from a copy of `current` is what keeps absent keys unchanged. After an error the copy
  // may be partly overwritten, so a caller must drop it and install nothing.
  SettingsRead read{current, false, {}};
  DeviceSettings& s = read.settings;
  const Json::Value& app = Member(setting, "appSetting");
  // Has to come before the reads below: asString fails on an array or object.
  read.error = CheckScalars(app);
  if (!read.error.empty()) return read;

  const Json::Value& useThread = Member(app, "use_thread");
  if (!useThread.isNull()) s.useThread = static_cast<int>(ToLong(useThread));
  const ModeRead mode = ReadMode(setting);
  // mode.error needs no look, as CheckScalars has already refused what would set it. modeGiven
  // tells the caller a mode that was sent from one carried over.
  if (mode.mode) {
    s.mode = *mode.mode;
    read.modeGiven = true;
  }
  const Json::Value& signalValues = Member(app, "signal_values");
  if (!signalValues.isNull()) s.signalValues = ToLong(signalValues) != 0;
  const Json::Value& spreadStart = Member(app, "spread_start");
  if (!spreadStart.isNull()) s.spreadStart = ToLong(spreadStart) != 0;
  ReadText(app, "community", s.community);
  ReadNumbers(app, s);
  read.error = ReadV3(app, s.v3, s.keys);
  if (!read.error.empty()) return read;

  const Json::Value& thresholds = Member(setting, "thresholdSetting");
  // s.mode is the new mode by now, or the one in force if none was sent, so b_mode 3 and an
  // unusable thresholdSetting in the same message are refused together. An absent or null
  // thresholdSetting passes.
  if (s.mode == 3 && !thresholds.isNull() && !thresholds.isObject()) {
    read.error = "thresholdSetting: mode 3 needs an object of members";
  }
  return read;
}

}  // namespace fc
