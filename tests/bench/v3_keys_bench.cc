// What SNMPv3 settings cost in InitSetting: deriving the master keys from
// changed passphrases, against re-sent settings that change nothing (the
// per-cycle path never derives).
#include <string>

#include <benchmark/benchmark.h>

#include "snmp/snmp_v3_keys.h"

namespace {

fc::V3Settings AuthPriv(const char* authProtocol) {
  fc::V3Settings settings;
  settings.version = fc::V3Settings::Version::k3;
  settings.user = "monitor";
  settings.authProtocol = authProtocol;
  settings.authPassphrase = "bench-auth-passphrase";
  settings.privPassphrase = "bench-priv-passphrase";
  return settings;
}

void BM_DeriveOnChange(benchmark::State& state, const char* authProtocol) {
  fc::V3Settings settings = AuthPriv(authProtocol);
  fc::V3Credentials credentials;
  long round = 0;
  for (auto _ : state) {
    settings.authPassphrase = "bench-auth-passphrase-" + std::to_string(++round);
    benchmark::DoNotOptimize(credentials.Update(settings));
  }
}
BENCHMARK_CAPTURE(BM_DeriveOnChange, sha256, "SHA-256")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DeriveOnChange, sha512, "SHA-512")->Unit(benchmark::kMillisecond);

void BM_UnchangedSettings(benchmark::State& state) {
  const fc::V3Settings settings = AuthPriv("SHA-256");
  fc::V3Credentials credentials;
  credentials.Update(settings);
  for (auto _ : state) benchmark::DoNotOptimize(credentials.Update(settings));
}
BENCHMARK(BM_UnchangedSettings);

}  // namespace

BENCHMARK_MAIN();
