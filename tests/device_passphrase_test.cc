// SNMPv3 passphrases: the device keeps the keys derived from them, not the
// text, so that no copy is left in its memory (a core dump of the host
// shows what is there).
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/value.h>

#include "base/secret.h"
#include "support/device_support.h"
#include "support/scoped_workdir.h"

namespace {

// Longer than any short-string buffer, so that every copy is on the heap.
const char kAuthPass[] = "auth-Passphrase-4711-not-to-be-kept";
const char kPrivPass[] = "priv-Passphrase-0815-not-to-be-kept";

// Writable memory of the process that is no file: the heap, the malloc
// arenas of other threads and the stacks.
std::vector<std::pair<const char*, std::size_t>> WritableAnonymousMemory() {
  std::vector<std::pair<const char*, std::size_t>> regions;
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    std::istringstream fields(line);
    std::string range, perms, offset, device, inode, path;
    fields >> range >> perms >> offset >> device >> inode >> path;
    if (perms.rfind("rw", 0) != 0 || (!path.empty() && path != "[heap]" && path != "[stack]")) {
      continue;
    }
    const std::size_t dash = range.find('-');
    const auto begin = std::stoull(range.substr(0, dash), nullptr, 16);
    const auto end = std::stoull(range.substr(dash + 1), nullptr, 16);
    regions.emplace_back(reinterpret_cast<const char*>(begin), end - begin);
  }
  return regions;
}

// Copies of `text` in that memory, apart from the one at `known`.
std::size_t CopiesOf(const char* text, const void* known) {
  const std::size_t length = std::strlen(text);
  std::size_t copies = 0;
  for (const auto& [begin, size] : WritableAnonymousMemory()) {
    for (const char* at = begin; size >= length && at <= begin + size - length;) {
      const void* found = memmem(at, static_cast<std::size_t>(begin + size - at), text, length);
      if (found == nullptr) break;
      if (found != known) ++copies;
      at = static_cast<const char*>(found) + 1;
    }
  }
  return copies;
}

TEST(DevicePassphrases, NoCopyOutlivesTheSettingsRead) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's shadow memory is too large to scan";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
  GTEST_SKIP() << "a sanitizer's shadow memory is too large to scan";
#endif
#endif
  fc_test::ScopedWorkDir workDir;
  fc_test::UdpSink agent;
  auto device = std::make_unique<fc_test::ProbeDevice>();
  // No observer: a recording host would keep copies of the settings itself.
  fc_test::Attach(*device, 258, agent.Address(), nullptr);

  Json::Value setting(Json::objectValue);
  Json::Value& app = setting["appSetting"];
  app["b_mode"] = 7;
  app["snmp_timeout_ms"] = 50;
  app["snmp_retries"] = 0;
  app["snmp_version"] = "3";
  app["snmp_user"] = "ops";
  app["snmp_auth_passphrase"] = kAuthPass;
  app["snmp_priv_passphrase"] = kPrivPass;
  const char* authHeld = app["snmp_auth_passphrase"].asCString();
  const char* privHeld = app["snmp_priv_passphrase"].asCString();
  // The settings value holds one copy each: the host's, not the device's.
  ASSERT_EQ(CopiesOf(kAuthPass, authHeld), 0u);

  ASSERT_TRUE(device->InitSetting(setting));
  ASSERT_TRUE(device->InitSetting(setting));  // re-sent, as hosts do
  device->RefreshStatus();                    // a cycle copies the settings
  EXPECT_EQ(CopiesOf(kAuthPass, authHeld), 0u);
  EXPECT_EQ(CopiesOf(kPrivPass, privHeld), 0u);
}

TEST(DevicePassphrases, WipedTextLeavesNothingInItsBuffer) {
  std::string text(kAuthPass);
  text.reserve(200);
  const char* buffer = text.data();
  const std::size_t capacity = text.capacity();
  fc::WipeString(text);
  EXPECT_TRUE(text.empty());
  EXPECT_EQ(text.data(), buffer);  // the same buffer, wiped in place
  for (std::size_t i = 0; i < capacity; ++i) ASSERT_EQ(buffer[i], '\0') << i;
}

}  // namespace
