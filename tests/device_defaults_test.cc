/*
 * Pins down what a newly built device holds and how its class hierarchy is laid out for the host.
 * The run-time tests read the fields of a fresh device, call operations it has not been configured
 * for, and turn member pointers into virtual table indexes. The static assertions at the end cover
 * what an index cannot show, namely which class declares each function, and stop the build when an
 * override moves to another layer. Adding, removing or reordering a virtual function in a base
 * class therefore needs a look at both parts.
 */
#include <cstddef>
#include <cstring>
#include <stdexcept>
#include <string>
#include <type_traits>

#include <gtest/gtest.h>

#include "device/feedercabinet.h"
#include "host/provider.h"
#include "plugin/feedercabinet_provider.h"
#include "support/device_support.h"

namespace {

using fc_test::ProbeDevice;
using Uni = UniDataDevice<feedercabinet_Data_t, SMDSocketDevice, 0>;

TEST(DeviceDefaults, FreshDeviceHoldsTheConstructionDefaults) {
  ProbeDevice device;

  const std::vector<unsigned char> record = device.RecordBytes();
  ASSERT_EQ(record.size(), 739u);
  // All 739 bytes are zero, the data id and sample time included, until the device is given an id
  // or runs a round.
  EXPECT_EQ(record, std::vector<unsigned char>(739, 0));
  EXPECT_EQ(device.b_mode_, 1);
  EXPECT_TRUE(device.alarmIdMap_.empty());
  EXPECT_TRUE(device.signalNameMap_.empty());
  EXPECT_TRUE(device.alarmSignalIdMap_.empty());
  EXPECT_TRUE(device.upThresholdMap_.empty());
  EXPECT_TRUE(device.up2ThresholdMap_.empty());
  EXPECT_TRUE(device.lowThresholdMap_.empty());
  EXPECT_TRUE(device.low2ThresholdMap_.empty());
  EXPECT_TRUE(device.aiSignalIdMap_.empty());
  EXPECT_TRUE(device.jsonData_.isNull());

  EXPECT_TRUE(device.client_.Idle());
  const oid root[] = {1, 3, 6, 1, 4, 1, 2011, 6, 178, 1, 1, 9, 10};
  ASSERT_EQ(device.rootOidLen_, 13u);
  for (std::size_t i = 0; i < feedercabinet::kMaxOidLen; ++i) {
    // The 13 root entries are followed by zeros up to kMaxOidLen, so the loop checks the unused
    // tail as well.
    EXPECT_EQ(device.rootOid_[i], i < 13 ? root[i] : 0u) << "sub-identifier " << i;
  }
  EXPECT_EQ(device.settings_.useThread, 0);
  EXPECT_EQ(device.sampleThread_, nullptr);

  EXPECT_EQ(device.DeviceType(), "feedercabinet");
  EXPECT_EQ(device.DeviceType().size(), 13u);

  const netsnmp_session& session = device.snmpSession_;
  EXPECT_EQ(session.version, SNMP_VERSION_2c);
  EXPECT_EQ(session.retries, 1);
  // Net-SNMP counts the timeout in microseconds, so this is 10 seconds for each try, and the
  // single retry allows one resend.
  EXPECT_EQ(session.timeout, 10000000L);
  ASSERT_NE(session.community, nullptr);
  // The community is a pointer with a length, not necessarily a terminated string, so both are
  // checked before a string is built from them.
  ASSERT_EQ(session.community_len, 8u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(session.community), session.community_len),
            "Vantor57");
  // No agent address is set at construction.
  EXPECT_EQ(session.peername, nullptr);
}

TEST(DeviceDefaults, InheritedOperationsAnswerAsTheHostDoes) {
  ProbeDevice device;
  device.SetDataId(258);
  EXPECT_EQ(device.DataId(), 258u);
  EXPECT_FALSE(device.UseControllerDb());
  EXPECT_EQ(device.GetChildVDevice(0), nullptr);
  EXPECT_TRUE(device.GetAllChildVDevices().empty());
  EXPECT_EQ(device.process_data(0, nullptr, 0), 0);
  // The key makes no difference before there is data: an empty one, one shaped like a field name
  // and an arbitrary one all throw.
  for (const char* key : {"", "t1_c02", "anything"}) {
    // A try block instead of EXPECT_THROW, because the message is compared too. An exception of
    // another type leaves the test and fails it.
    try {
      device.Get_Value(0, key);
      ADD_FAILURE() << "Get_Value(" << key << ") returned";
    } catch (const std::out_of_range& error) {
      EXPECT_STREQ(error.what(), "数据未就绪");
    }
  }
}

// In the Itanium C++ ABI a pointer to a virtual member function holds
// 1 + the byte offset of its slot in the virtual table.
template <typename Pmf>
std::ptrdiff_t Slot(Pmf pmf) {
  // Such a pointer is two words: the function address or table offset, then the adjustment to
  // this. Only the first is used here.
  static_assert(sizeof(Pmf) == 2 * sizeof(std::ptrdiff_t), "Itanium member pointer");
  std::ptrdiff_t raw[2];
  // memcpy reads the representation without breaking the aliasing rules.
  std::memcpy(raw, &pmf, sizeof(raw));
  // Table offsets are multiples of the pointer size, so adding 1 makes them odd, while a plain
  // function address is expected to be even.
  if ((raw[0] & 1) == 0) return -1;  // not virtual
  // With 8-byte pointers, slot 2 is stored as 17, and (17 - 1) / 8 gives 2 again.
  return (raw[0] - 1) / static_cast<std::ptrdiff_t>(sizeof(void*));
}

// The host's virtual table is an ABI shared with the host binary: the
// operations sit in the framework's table order, destructor entries at 8
// and 9, and the device's overrides take the same slots.
TEST(DeviceDefaults, VirtualOperationsKeepTheHostTableOrder) {
  using LoadText = bool (VDeviceInterface::*)(const std::string&);
  using LoadBytes = bool (VDeviceInterface::*)(const unsigned char*, int);
  using SendTo = int (SMDSocketDevice::*)(int, const unsigned char*, int);
  using SendToText = int (SMDSocketDevice::*)(int, const std::string&);
  using Send = int (SMDSocketDevice::*)(const unsigned char*, int);
  using SendText = int (SMDSocketDevice::*)(const std::string&);
  // Listed in table order without the destructor entries. Overloaded names need the casts above to
  // select one function; swapping two of them here would look like a changed table.
  const std::ptrdiff_t slots[] = {
      Slot(&VDeviceInterface::Get_Value),
      Slot(static_cast<LoadText>(&VDeviceInterface::LoadFromCache)),
      Slot(static_cast<LoadBytes>(&VDeviceInterface::LoadFromCache)),
      Slot(&VDeviceInterface::DataId),
      Slot(&VDeviceInterface::DeviceType),
      Slot(&VDeviceInterface::DeviceIoControl),
      Slot(&VDeviceInterface::RoundDone),
      Slot(&VDeviceInterface::UseControllerDb),
      Slot(&VDeviceInterface::Reset),
      Slot(&VDeviceInterface::InitV),
      Slot(&VDeviceInterface::Init),
      Slot(&VDeviceInterface::InitSetting),
      Slot(&VDeviceInterface::IsSupportDevice),
      Slot(&VDeviceInterface::GetChildVDevice),
      Slot(&VDeviceInterface::GetAllChildVDevices),
      Slot(&SMDVDevice::SendSP),
      Slot(&SMDVDevice::SendDelayData),
      Slot(&SMDVDevice::SendDoData),
      Slot(&SMDVDevice::ReadDi),
      Slot(&SMDVDevice::ReadAi),
      Slot(&SMDVDevice::Get_SP_Value),
      Slot(&SMDVDevice::process),
      Slot(&SMDVDevice::process_data),
      Slot(&SMDSocketDevice::OnConnected),
      Slot(&SMDSocketDevice::RefreshStatus),
      Slot(&SMDSocketDevice::StartSocket),
      Slot(&SMDSocketDevice::CloseSocket),
      Slot(static_cast<SendTo>(&SMDSocketDevice::SendSocketData)),
      Slot(static_cast<SendToText>(&SMDSocketDevice::SendSocketData)),
      Slot(static_cast<Send>(&SMDSocketDevice::SendSocketData)),
      Slot(static_cast<SendText>(&SMDSocketDevice::SendSocketData)),
      Slot(&SMDSocketDevice::RunCheckThreshold),
      Slot(&SMDSocketDevice::GenJsonData),
  };
  for (std::size_t i = 0; i < std::size(slots); ++i) {
    // Skips the two destructor entries: UseControllerDb, at index 7, stays at 7, while Reset, at
    // index 8, is expected at 10 and InitSetting, at index 11, at 13. One virtual function
    // inserted early shifts every later slot, and the host would then call the wrong operation.
    const std::ptrdiff_t expected = static_cast<std::ptrdiff_t>(i < 8 ? i : i + 2);
    EXPECT_EQ(slots[i], expected) << "operation " << i << " of the table";
  }

  using UniLoadBytes = bool (Uni::*)(const unsigned char*, int);
  // An override reuses the slot of its base. Had its signature drifted, it would be a new function
  // with a slot of its own, or -1 if not virtual, and calls through the base would miss it.
  EXPECT_EQ(Slot(static_cast<UniLoadBytes>(&Uni::LoadFromCache)), 2);
  EXPECT_EQ(Slot(&Uni::RoundDone), 6);
  EXPECT_EQ(Slot(&Uni::InitSetting), 13);
  EXPECT_EQ(Slot(&Uni::process_data), 24);
  EXPECT_EQ(Slot(&Uni::RunCheckThreshold), 33);
  EXPECT_EQ(Slot(&Uni::GenJsonData), 34);
  // The same slots seen from the most derived class, whose functions are the ones a call through a
  // base pointer reaches.
  EXPECT_EQ(Slot(&feedercabinet::InitSetting), 13);
  EXPECT_EQ(Slot(&feedercabinet::process_data), 24);
  EXPECT_EQ(Slot(&feedercabinet::RefreshStatus), 26);
  EXPECT_EQ(Slot(&feedercabinet::RunCheckThreshold), 33);

  // Provider: destructor entries at 0 and 1, then create().
  EXPECT_EQ(Slot(&Provider::create), 2);
  EXPECT_EQ(Slot(&feedercabinetProvider::create), 2);
}

// Which layer declares each operation: a member pointer names the class
// that declares the function, so an inherited one keeps its base's type.
template <typename Pmf>
struct ClassOf;
// Matching a member pointer against this pattern deduces C, the declaring class, whatever the
// result and argument types are.
template <typename R, typename C, typename... A>
struct ClassOf<R (C::*)(A...)> { using type = C; };
// const is part of a member function's type, so const operations need their own specialisation;
// without it they would hit the undefined primary template and fail to compile.
template <typename R, typename C, typename... A>
struct ClassOf<R (C::*)(A...) const> { using type = C; };
template <typename Pmf>
using ClassOfT = typename ClassOf<Pmf>::type;

// Overrides of the generic layer (U) and of the device class (F).
static_assert(std::is_same_v<ClassOfT<decltype(static_cast<bool (Uni::*)(const unsigned char*, int)>(
                                 &Uni::LoadFromCache))>, Uni>);
// A slot number is the same for an inherited and an overridden function, so only the declaring
// class shows that this layer really has its own version.
static_assert(std::is_same_v<ClassOfT<decltype(&Uni::RoundDone)>, Uni>);
static_assert(std::is_same_v<ClassOfT<decltype(&Uni::InitSetting)>, Uni>);
// A pure virtual function still counts as declared here, which is why this holds although the
// class is abstract.
static_assert(std::is_same_v<ClassOfT<decltype(&Uni::process_data)>, Uni>);
static_assert(std::is_same_v<ClassOfT<decltype(&Uni::RunCheckThreshold)>, Uni>);
static_assert(std::is_same_v<ClassOfT<decltype(&Uni::GenJsonData)>, Uni>);
static_assert(std::is_abstract_v<Uni>, "process_data is pure in the generic layer");
// Not overridden in the generic layer: the pointer keeps the type of the socket base, and the
// device class supplies its own version.
static_assert(std::is_same_v<ClassOfT<decltype(&Uni::RefreshStatus)>, SMDSocketDevice>);
static_assert(std::is_same_v<ClassOfT<decltype(&Uni::Get_Value)>, SMDVDevice>);

static_assert(std::is_same_v<ClassOfT<decltype(&feedercabinet::InitSetting)>, feedercabinet>);
static_assert(std::is_same_v<ClassOfT<decltype(&feedercabinet::process_data)>, feedercabinet>);
static_assert(std::is_same_v<ClassOfT<decltype(&feedercabinet::RefreshStatus)>, feedercabinet>);
static_assert(std::is_same_v<ClassOfT<decltype(&feedercabinet::RunCheckThreshold)>, feedercabinet>);
// The device class leaves the end of a round to the generic layer. An override added here would
// break this line on purpose.
static_assert(std::is_same_v<ClassOfT<decltype(&feedercabinet::RoundDone)>, Uni>);
// The record's float fields as signal values, behind appSetting.signal_values.
static_assert(std::is_same_v<ClassOfT<decltype(&feedercabinet::GenJsonData)>, feedercabinet>);
// The device does not override this, although the answer is its own name.
static_assert(std::is_same_v<ClassOfT<decltype(&feedercabinet::DeviceType)>, SMDVDevice>);
// Allows a device to be deleted through a pointer to one of its bases.
static_assert(std::has_virtual_destructor_v<feedercabinet>);
// Every pure function has a body by this level, so the class can be instantiated.
static_assert(!std::is_abstract_v<feedercabinet>);

}  // namespace
