#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/provider.h"
#include "host/recording_observer.h"
#include "host/smd_socket_device.h"
#include "support/device_support.h"

namespace {

// Runs a shell command and returns its standard output line by line, without trailing newlines and
// spaces. The exit status is dropped, so a command that fails to start or prints nothing gives an
// empty vector, and callers have to check that they got what they expected.
std::vector<std::string> OutputLines(const std::string& command) {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  std::vector<std::string> lines;
  char line[1024];
  // fgets takes at most 1023 characters at a time, so a longer line arrives as several entries.
  while (pipe && fgets(line, sizeof(line), pipe.get()) != nullptr) {
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    lines.push_back(text);
  }
  return lines;
}

std::set<std::string> DefinedDynamicSymbols(const std::string& library) {
  std::set<std::string> names;
  for (const std::string& text : OutputLines("nm -D --defined-only " + library)) {
    // nm puts the name last, after address and type letter, so the text behind the last space is
    // the symbol; a line without a space is taken whole.
    const auto space = text.rfind(' ');
    names.insert(space == std::string::npos ? text : text.substr(space + 1));
  }
  return names;
}

// Set equality works both ways: a missing entry point fails, and so does an extra symbol that
// leaks out of the plug-in.
TEST(PluginExports, ExactlyTheEntryAndTheMarker) {
  EXPECT_EQ(DefinedDynamicSymbols(FC_PLUGIN_PATH),
            (std::set<std::string>{"get_providers", "feedercabinet_snmp_layout_marker"}));
}

// A real host offers its device classes' virtual operations, the host
// operations the rounds call, and construction; nothing of the stand-in's own
// (its observer, setters or record snapshot), or the plug-in would not load
// on a real host.
TEST(PluginExports, UsesOnlyTheHostFrameworkARealHostOffers) {
  const std::set<std::string> offered = {
      // virtual operations
      "Get_Value", "LoadFromCache", "DataId", "DeviceType", "DeviceIoControl", "RoundDone",
      "UseControllerDb", "Reset", "InitV", "Init", "InitSetting", "IsSupportDevice",
      "GetChildVDevice", "GetAllChildVDevices", "SendSP", "SendDelayData", "SendDoData", "ReadDi",
      "ReadAi", "Get_SP_Value", "process", "process_data", "OnConnected", "RefreshStatus",
      "StartSocket", "CloseSocket", "SendSocketData", "RunCheckThreshold", "GenJsonData",
      // host operations and construction
      "SaveDeviceHistory", "CheckThreshold", "CheckThresholdBool", "CheckAOReport",
      "DoBatchCheckThreshold", "SMDVDevice", "~SMDVDevice", "SMDSocketDevice",
      "~SMDSocketDevice"};
  std::size_t used = 0;
  for (const std::string& line :
       OutputLines("nm -D --undefined-only --demangle " + std::string(FC_PLUGIN_PATH))) {
    // The trailing "::" limits the check to members; a line such as "vtable for SMDVDevice" holds
    // none of these prefixes and is passed over.
    for (const char* host : {"SMDVDevice::", "SMDSocketDevice::", "VDeviceInterface::"}) {
      const auto at = line.find(host);
      if (at == std::string::npos) continue;
      const std::string rest = line.substr(at + std::string(host).size());
      // Cuts the demangled name at its parameter list, an ABI tag in square brackets or a space,
      // so "SMDVDevice::SendSP(...)" is looked up as "SendSP".
      const std::string member = rest.substr(0, rest.find_first_of("([ "));
      EXPECT_EQ(offered.count(member), 1u) << line;
      ++used;
    }
  }
  EXPECT_GT(used, 0u);  // nm ran and the plug-in does build on the host
}

TEST(PluginExports, FileNameAndSonameHaveNoLibPrefix) {
  const std::string path = FC_PLUGIN_PATH;
  EXPECT_EQ(path.substr(path.rfind('/') + 1), "feedercabinet.so");
  std::vector<std::string> sonames;
  for (const std::string& line : OutputLines("readelf -d " + path)) {
    // Keeps the text from the bracket on, as in "[feedercabinet.so]". Comparing the whole vector
    // afterwards also demands that there is exactly one SONAME entry.
    if (line.find("(SONAME)") != std::string::npos) sonames.push_back(line.substr(line.find('[')));
  }
  EXPECT_EQ(sonames, (std::vector<std::string>{"[feedercabinet.so]"}));
}

TEST(PluginExports, LoadCreateConfigureDestroy) {
  // RTLD_NOW resolves all undefined functions at load time, so a missing host function fails here
  // and not at its first call. RTLD_LOCAL keeps the plug-in's symbols out of later lookups by
  // other libraries.
  void* handle = dlopen(FC_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << dlerror();
  auto get_providers = reinterpret_cast<GetProvidersFn>(dlsym(handle, "get_providers"));
  ASSERT_NE(get_providers, nullptr);
  const char* marker = static_cast<const char*>(dlsym(handle, "feedercabinet_snmp_layout_marker"));
  ASSERT_NE(marker, nullptr);
  EXPECT_STREQ(marker, "SNMP_CACHE_LAYOUT:feedercabinet:739");
  {
    // This and the other objects made by the plug-in live in an inner block, so their destructors
    // run before dlclose unmaps the code they need.
    auto providers = get_providers();
    ASSERT_EQ(providers.size(), 1u);
    // A count of one shows that the plug-in keeps no shared reference of its own to the provider.
    EXPECT_EQ(providers[0].use_count(), 1);
    // create hands over a raw pointer that the caller owns, hence the unique_ptr.
    std::unique_ptr<VDeviceInterface> device(providers[0]->create());
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->DeviceType(), "feedercabinet");
    auto* socketDevice = dynamic_cast<SMDSocketDevice*>(device.get());
    ASSERT_NE(socketDevice, nullptr);
    socketDevice->SetDataId(7);
    auto host = std::make_shared<RecordingObserver>();
    socketDevice->SetObserver(host);
    Json::Value setting(Json::objectValue);
    setting["appSetting"]["b_mode"] = 3;
    EXPECT_TRUE(device->InitSetting(setting));
    // A cache image goes through the loaded plug-in's round to the host.
    std::vector<unsigned char> image(739, 0);
    // Byte 1 belongs to the four-byte data_id at the start of the record. The host must see 0x44
    // there although SetDataId gave 7, so the image's own id passes through unchanged.
    image[1] = 0x44;
    ASSERT_TRUE(device->LoadFromCache(image.data(), 739));
    ASSERT_EQ(host->LastPublished().size(), 739u);
    EXPECT_EQ(host->LastPublished()[1], 0x44);

    // A device sampling on its own thread is stopped with it.
    std::unique_ptr<VDeviceInterface> sampling(providers[0]->create());
    auto* other = dynamic_cast<SMDSocketDevice*>(sampling.get());
    ASSERT_NE(other, nullptr);
    other->SetDataId(8);
    fc_test::UdpSink agent;  // silent: every request times out
    other->SetAddress(agent.Address());
    // The same JSON value is used again, so b_mode 3 still applies to this second device.
    setting["appSetting"]["use_thread"] = "1";
    // A short timeout keeps requests to the silent sink from holding up the end of the test.
    setting["appSetting"]["snmp_timeout_ms"] = 100;
    EXPECT_TRUE(sampling->InitSetting(setting));
    EXPECT_EQ(other->RefreshStatus(), 0);
  }
  dlclose(handle);
}

// The fork handlers that the plug-in registers point into it: a dlclose
// leaves it loaded, and a fork after it runs them.
TEST(PluginExports, ADlcloseLeavesThePluginInPlaceForTheForksThatFollow) {
  void* handle = dlopen(FC_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << dlerror();
  auto get_providers = reinterpret_cast<GetProvidersFn>(dlsym(handle, "get_providers"));
  ASSERT_NE(get_providers, nullptr);
  {
    // Its construction sets the library up, which registers the handlers.
    std::unique_ptr<VDeviceInterface> device(get_providers()[0]->create());
    ASSERT_NE(device, nullptr);
  }
  ASSERT_EQ(dlclose(handle), 0);
  void* still = dlopen(FC_PLUGIN_PATH, RTLD_NOW | RTLD_NOLOAD);
  EXPECT_NE(still, nullptr);
  if (still != nullptr) dlclose(still);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
