#include <dlfcn.h>

#include <cstdio>
#include <memory>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "host/provider.h"
#include "host/smd_socket_device.h"

namespace {

std::set<std::string> DefinedDynamicSymbols(const std::string& library) {
  const std::string command = "nm -D --defined-only " + library;
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  std::set<std::string> names;
  char line[1024];
  while (pipe && fgets(line, sizeof(line), pipe.get()) != nullptr) {
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    const auto space = text.rfind(' ');
    names.insert(space == std::string::npos ? text : text.substr(space + 1));
  }
  return names;
}

TEST(PluginExports, ExactlyTheEntryAndTheMarker) {
  EXPECT_EQ(DefinedDynamicSymbols(FC_PLUGIN_PATH),
            (std::set<std::string>{"get_providers", "feedercabinet_snmp_layout_marker"}));
}

TEST(PluginExports, LoadCreateConfigureDestroy) {
  void* handle = dlopen(FC_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << dlerror();
  auto get_providers = reinterpret_cast<GetProvidersFn>(dlsym(handle, "get_providers"));
  ASSERT_NE(get_providers, nullptr);
  const char* marker = static_cast<const char*>(dlsym(handle, "feedercabinet_snmp_layout_marker"));
  ASSERT_NE(marker, nullptr);
  EXPECT_STREQ(marker, "SNMP_CACHE_LAYOUT:feedercabinet:739");
  {
    auto providers = get_providers();
    ASSERT_EQ(providers.size(), 1u);
    EXPECT_EQ(providers[0].use_count(), 1);
    std::unique_ptr<VDeviceInterface> device(providers[0]->create());
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->DeviceType(), "feedercabinet");
    auto* socketDevice = dynamic_cast<SMDSocketDevice*>(device.get());
    ASSERT_NE(socketDevice, nullptr);
    socketDevice->SetDataId(7);
    Json::Value setting(Json::objectValue);
    setting["appSetting"]["b_mode"] = 3;
    EXPECT_TRUE(device->InitSetting(setting));
    EXPECT_EQ(socketDevice->ReadRecord().size(), 739u);
  }
  dlclose(handle);
}

}  // namespace
