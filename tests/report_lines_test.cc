// The library's lines of a walk as the cycle's thread writes them: in the
// order they arose, each with the time stamp of the moment it was logged.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include "snmp/library_lock.h"
#include "snmp/snmp_library.h"
#include "support/output_capture.h"

namespace {

// The library's own time stamp of `when`.
std::string Stamp(std::time_t when) {
  std::tm local{};
  localtime_r(&when, &local);
  char text[40];
  std::strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S ", &local);
  return text;
}

void SetUpLibrary() {
  netsnmp_session defaults;
  fc::InitSessionDefaults(&defaults);
}

// What the library logs under the lock before an open fails comes before the
// open's error line.
TEST(ReportLines, AnOpenFailuresLoggedLinesComeBeforeItsErrorLine) {
  SetUpLibrary();
  netsnmp_session settings{};
  std::string peer = "udp:cabinet..invalid:161";
  settings.peername = peer.data();
  fc::ReportLines lines;
  {
    const fc::LibraryLock lock;
    snmp_log(LOG_ERR, "snmpbulkwalk: logged in the open\n");
  }
  fc::ReportOpenFailure(&settings, "snmpbulkwalk", SNMPERR_BAD_ADDRESS, 0, lines);
  fc_test::StderrCapture capture;
  fc::WriteLines(lines);
  EXPECT_EQ(capture.Lines(), (std::vector<std::string>{
                                 "snmpbulkwalk: logged in the open\n",
                                 "snmpbulkwalk: Unknown host (" + peer + ")\n"}));
}

enum class Writer { kPluginsOwn, kHostsFile };

class LibraryLineStamps : public testing::TestWithParam<Writer> {};

// A line kept at one second is written at a later one with the stamp of the
// first, whether the plug-in writes it or the host's own file handler does.
TEST_P(LibraryLineStamps, AreTheMomentTheLineWasLogged) {
  SetUpLibrary();
  const std::string file = testing::TempDir() + "library_line_stamps_" +
                           std::to_string(getpid()) + ".log";
  if (GetParam() == Writer::kHostsFile) snmp_enable_filelog(file.c_str(), 0);
  netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_LOG_TIMESTAMP, 1);
  fc::ReportLines lines;
  std::time_t logged = 0;
  {
    const fc::LibraryLock lock;
    logged = std::time(nullptr);
    snmp_log(LOG_ERR, "snmpbulkwalk: kept\n");
  }
  lines.TakeLibraryLog();
  while (std::time(nullptr) == logged) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  fc_test::CapturedOutput capture(fc_test::CapturedOutput::Streams::kStderrOnly);
  fc::WriteLines(lines);
  const std::string written = capture.Stop();
  netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_LOG_TIMESTAMP, 0);
  const std::string expected = Stamp(logged) + "snmpbulkwalk: kept\n";
  if (GetParam() == Writer::kPluginsOwn) {
    EXPECT_EQ(written, expected);
    return;
  }
  netsnmp_log_handler* handler = netsnmp_find_loghandler(file.c_str());
  ASSERT_NE(handler, nullptr);
  netsnmp_disable_this_loghandler(handler);
  std::fclose(static_cast<FILE*>(handler->magic));
  netsnmp_remove_loghandler(handler);
  std::ifstream in(file);
  const std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::remove(file.c_str());
  EXPECT_EQ(written, "");
  EXPECT_EQ(kept, expected);
}

INSTANTIATE_TEST_SUITE_P(Table, LibraryLineStamps,
                         testing::Values(Writer::kPluginsOwn, Writer::kHostsFile),
                         [](const testing::TestParamInfo<Writer>& info) {
                           return std::string(info.param == Writer::kPluginsOwn ? "PluginsOwn"
                                                                                 : "HostsFile");
                         });

}  // namespace
