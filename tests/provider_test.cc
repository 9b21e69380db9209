/*
 * Checks who owns what between the plug-in, its providers and its devices, and what is left after
 * an unload. The first two tests load the plug-in with dlopen and create devices through it; the
 * last uses ProbeDevice objects directly to compare their sessions and threads. Devices may
 * outlive their provider but not the library, so the declarations are ordered to have the library
 * closed last. Each test works in its own ScopedWorkDir.
 */
#include <dlfcn.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include "host/provider.h"
#include "host/recording_observer.h"
#include "host/smd_socket_device.h"
#include "support/device_support.h"
#include "support/output_capture.h"
#include "support/scoped_workdir.h"

namespace {

using fc_test::ParseJson;

// unique_ptr calls its deleter only for a non-null pointer, so a failed dlopen does not lead to a
// dlclose.
struct Closer {
  void operator()(void* handle) const { dlclose(handle); }
};
using Library = std::unique_ptr<void, Closer>;

// Turns the raw pointer from create into an owned socket device, or null when the object is of
// another type.
std::unique_ptr<SMDSocketDevice> Create(const Provider& provider) {
  VDeviceInterface* made = provider.create();
  auto* device = dynamic_cast<SMDSocketDevice*>(made);
  // A failed cast would otherwise lose the only pointer to the new object.
  if (device == nullptr) delete made;
  return std::unique_ptr<SMDSocketDevice>(device);
}

TEST(Provider, EachCallMakesItsOwnProviderAndEachCreateItsOwnDevice) {
  fc_test::ScopedWorkDir workDir;
  // Declared before the devices, so it is destroyed after them, also when an ASSERT leaves the
  // test early.
  Library library(dlopen(FC_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL));
  ASSERT_NE(library, nullptr) << dlerror();
  auto get_providers = reinterpret_cast<GetProvidersFn>(dlsym(library.get(), "get_providers"));
  ASSERT_NE(get_providers, nullptr);

  // Both are declared outside the block, so they live on when the provider vectors are destroyed
  // at its end.
  std::unique_ptr<SMDSocketDevice> a;
  std::unique_ptr<SMDSocketDevice> b;
  {
    auto first = get_providers();
    auto second = get_providers();
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(second.size(), 1u);
    // Two calls have to give distinct providers, not one shared instance handed out twice.
    EXPECT_NE(first[0].get(), second[0].get());
    EXPECT_EQ(first[0].use_count(), 1);
    EXPECT_EQ(second[0].use_count(), 1);
    a = Create(*first[0]);
    b = Create(*first[0]);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a.get(), b.get());
    EXPECT_EQ(first[0].use_count(), 1);  // devices hold no reference
  }

  // The devices outlive their provider and share nothing.
  fc_test::UdpSink agent;
  auto hostA = std::make_shared<RecordingObserver>();
  auto hostB = std::make_shared<RecordingObserver>();
  fc_test::Attach(*a, 1, agent.Address(), hostA);
  fc_test::Attach(*b, 2, agent.Address(), hostB);
  ASSERT_TRUE(a->InitSetting(ParseJson(R"({"appSetting":{"b_mode":7}})")));
  ASSERT_TRUE(b->InitSetting(ParseJson(R"({"appSetting":{"b_mode":3}})")));
  const std::vector<unsigned char> image(739, 0x5A);
  ASSERT_TRUE(a->LoadFromCache(image.data(), 739));
  ASSERT_EQ(hostA->LastPublished().size(), 739u);
  EXPECT_EQ(hostA->LastPublished()[100], 0x5A);
  EXPECT_EQ(hostA->Count("SendSP"), 1u);
  // The load on a must not reach b's observer, which shows that the two devices publish
  // separately.
  EXPECT_EQ(hostB->Count("SendSP"), 0u);

  // Destroying one device first shows that the other still runs a full load and publish without
  // it.
  a.reset();
  EXPECT_TRUE(b->LoadFromCache(std::string(739, '\x11')));
  ASSERT_EQ(hostB->LastPublished().size(), 739u);
  EXPECT_EQ(hostB->LastPublished()[0], 0x11);
  b.reset();
}

// The library's log goes on working once the plug-in, whose handler keeps
// the lines a device's library calls log, is unloaded; the plug-in's line
// of a cycle still reaches standard error.
TEST(Provider, TheLibrarysLogWorksAfterThePluginIsUnloaded) {
  fc_test::ScopedWorkDir workDir;
  fc_test::StderrCapture capture;
  {
    Library library(dlopen(FC_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL));
    ASSERT_NE(library, nullptr) << dlerror();
    auto get_providers = reinterpret_cast<GetProvidersFn>(dlsym(library.get(), "get_providers"));
    ASSERT_NE(get_providers, nullptr);
    // The vector from get_providers is a temporary that dies at the end of this statement, so the
    // device is already without its provider when it is used.
    std::unique_ptr<SMDSocketDevice> device = Create(*get_providers()[0]);
    ASSERT_NE(device, nullptr);
    // The empty label between the two dots makes the host name invalid, so the refresh fails at
    // name lookup and logs without needing an agent.
    fc_test::Attach(*device, 1, "udp:cabinet..invalid:161", std::make_shared<RecordingObserver>());
    ASSERT_TRUE(device->InitSetting(ParseJson(R"({"appSetting":{"b_mode":0}})")));
    device->RefreshStatus();
  }
  // This call comes from the test itself after dlclose. If the library still held a handler inside
  // the unloaded plug-in, it would jump to unmapped code.
  snmp_log(LOG_ERR, "snmpbulkwalk: a line of the library's after the unload\n");
  const std::vector<std::string> lines = capture.Lines();
  // Exactly two lines: one from the failed refresh and one from the call above, with nothing lost
  // or doubled.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "snmpbulkwalk: Unknown host (udp:cabinet..invalid:161)\n");
  EXPECT_EQ(lines[1], "snmpbulkwalk: a line of the library's after the unload\n");
}

// Session settings, records and threads belong to one device each.
TEST(Provider, TwoDevicesKeepSeparateSessionsAndThreads) {
  fc_test::ScopedWorkDir workDir;
  fc_test::UdpSink agent;
  fc_test::ProbeDevice a;
  fc_test::ProbeDevice b;
  fc_test::Attach(a, 1, agent.Address(), std::make_shared<RecordingObserver>());
  fc_test::Attach(b, 2, agent.Address(), std::make_shared<RecordingObserver>());
  ASSERT_TRUE(a.InitSetting(ParseJson(
      R"({"appSetting":{"b_mode":7,"use_thread":"1","community":"other","snmp_retries":3}})")));
  ASSERT_TRUE(b.InitSetting(ParseJson(R"({"appSetting":{"b_mode":7}})")));
  EXPECT_NE(a.sampleThread_, nullptr);
  EXPECT_EQ(b.sampleThread_, nullptr);
  // The community fields are pointers, so this compares addresses: each session has to hold its
  // own buffer.
  EXPECT_NE(a.snmpSession_.community, b.snmpSession_.community);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.snmpSession_.community),
                        b.snmpSession_.community_len),
            "Vantor57");
  EXPECT_EQ(a.snmpSession_.retries, 3);
  // The setting for b names no snmp_retries, so it keeps 1 although a was given 3.
  EXPECT_EQ(b.snmpSession_.retries, 1);
  EXPECT_NE(&a.snmpSession_, &b.snmpSession_);
}

}  // namespace
