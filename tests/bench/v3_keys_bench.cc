// What SNMPv3 settings cost in InitSetting: the settings read derives the
// master keys from every passphrase it is given (the device keeps no
// passphrase to compare with), against settings that carry none (the
// per-cycle path never derives).
#include <string>

#include <benchmark/benchmark.h>
#include <json/value.h>

#include "device/device_settings.h"

namespace {

Json::Value AuthPriv(const char* authProtocol, bool passphrases) {
  Json::Value setting(Json::objectValue);
  Json::Value& app = setting["appSetting"];
  app["snmp_version"] = "3";
  app["snmp_user"] = "monitor";
  app["snmp_auth_protocol"] = authProtocol;
  if (passphrases) {
    app["snmp_auth_passphrase"] = "bench-auth-passphrase";
    app["snmp_priv_passphrase"] = "bench-priv-passphrase";
  }
  return setting;
}

void BM_ReadWithPassphrases(benchmark::State& state, const char* authProtocol) {
  const Json::Value setting = AuthPriv(authProtocol, true);
  const fc::DeviceSettings current;
  for (auto _ : state) benchmark::DoNotOptimize(fc::ReadSettings(setting, current));
}
BENCHMARK_CAPTURE(BM_ReadWithPassphrases, sha256, "SHA-256")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReadWithPassphrases, sha512, "SHA-512")->Unit(benchmark::kMillisecond);

void BM_ReadWithoutPassphrases(benchmark::State& state) {
  const fc::DeviceSettings keyed = fc::ReadSettings(AuthPriv("SHA-256", true), {}).settings;
  const Json::Value setting = AuthPriv("SHA-256", false);
  for (auto _ : state) benchmark::DoNotOptimize(fc::ReadSettings(setting, keyed));
}
BENCHMARK(BM_ReadWithoutPassphrases);

}  // namespace

BENCHMARK_MAIN();
