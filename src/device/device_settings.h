#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include <json/value.h>

#include "snmp/snmp_client.h"

namespace fc {

// Everything a device takes from its settings, as one value: the device
// swaps it whole under its lock, and each cycle copies it. Holds no
// passphrase: those become `keys` as they are read.
struct DeviceSettings {
  int useThread = 0;          // appSetting.use_thread
  int mode = 1;               // appSetting.b_mode
  bool signalValues = false;  // appSetting.signal_values
  bool spreadStart = false;   // appSetting.spread_start
  std::string community = "Vantor57";
  long timeoutUs = 10 * 1000 * 1000;  // appSetting.snmp_timeout_ms
  int retries = 1;                    // appSetting.snmp_retries
  RequestShape shape;  // appSetting.snmp_non_repeaters, snmp_max_repetitions
  V3Settings v3;       // appSetting.snmp_version, snmp_user, ...
  V3Keys keys;         // from snmp_auth_passphrase, snmp_priv_passphrase
};

struct SettingsRead {
  DeviceSettings settings;
  bool modeGiven = false;  // appSetting.b_mode was set
  // Empty, or one line that names the first key that cannot work
  // ("appSetting.snmp_user: ..."); it never quotes a value.
  std::string error;
};

// `current` with the keys of `setting` that are set laid over it, checked
// whole. Keys under appSetting count only when appSetting is an object; a
// key that is absent or null keeps what `current` has. use_thread, b_mode
// and signal_values are strtol-read (number_setting.h has the plug-in's own
// numbers). Refused: an array or object where a number or text is read, a
// NUL inside snmp_user or snmp_context, SNMPv3 settings that cannot work,
// and a thresholdSetting that is no object in mode 3 (`current.mode` is the
// mode in force). Pure: given passphrases are turned into keys (a
// megabyte hashed per passphrase) and wiped.
SettingsRead ReadSettings(const Json::Value& setting, const DeviceSettings& current);

// With appSetting.spread_start non-zero, how long a sampling thread waits
// before its first cycle: within `pause`, the same for the same data id and
// address, so that a site of devices started at once polls spread over the
// pause instead of in bursts, and each keeps its place across restarts.
std::chrono::milliseconds StartOffset(uint32_t dataId, const std::string& address,
                                      std::chrono::milliseconds pause);

// appSetting.b_mode alone, as the generic device layer reads it: the mode
// when set, or an error as ReadSettings words it.
struct ModeRead {
  std::optional<int> mode;
  std::string error;
};
ModeRead ReadMode(const Json::Value& setting);

}  // namespace fc
