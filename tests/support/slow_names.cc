/*
 * Puts its own getaddrinfo and gethostbyname in front of the ones the process would otherwise
 * call, and hands each call on, after a wait when the name has the test suffix. A SlowNames object
 * holds no state itself: its constructor, Release and Hold set one process-wide state under a
 * mutex, which the lookups read. One condition variable serves both directions: lookups announce
 * on it that they have begun, and Release wakes those still waiting.
 */
#include "support/slow_names.h"

#include <netdb.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <stdexcept>

#include "support/interposed_call.h"

namespace fc_test {
namespace {

// Lives for the whole process: a lookup may still wait on it while its
// SlowNames goes.
struct Resolver {
  std::mutex mutex;
  std::condition_variable changed;
  bool active = false;                 // guarded by mutex
  bool released = true;                // guarded by mutex
  std::chrono::milliseconds delay{0};  // guarded by mutex
  std::size_t lookups = 0;             // guarded by mutex
};

Resolver& TheResolver() {
  static Resolver resolver;
  return resolver;
}

// The suffix alone does not count, and case matters. For "db.slow.test" the length is 12 and the
// suffix 10, so the comparison starts at index 2.
bool Slow(const char* name) {
  if (name == nullptr) return false;
  const std::size_t length = std::strlen(name), suffix = std::strlen(SlowNames::kSuffix);
  return length > suffix && std::strcmp(name + length - suffix, SlowNames::kSuffix) == 0;
}

// The slow resolver's answer time: `delay`, or less once released.
void WaitAsSlowResolver() {
  Resolver& resolver = TheResolver();
  std::unique_lock<std::mutex> lock(resolver.mutex);
  if (!resolver.active) return;
  // Counted before the wait, so that WaitForLookups can return while this lookup is still held.
  ++resolver.lookups;
  resolver.changed.notify_all();
  resolver.changed.wait_for(lock, resolver.delay, [&] { return resolver.released; });
}

}  // namespace

SlowNames::SlowNames(std::chrono::milliseconds delay) {
  Resolver& resolver = TheResolver();
  std::lock_guard<std::mutex> lock(resolver.mutex);
  // Thrown before any field changes, so the living object keeps its delay and count.
  if (resolver.active) throw std::logic_error("one SlowNames at a time");
  resolver.active = true;
  resolver.released = false;
  resolver.delay = delay;
  resolver.lookups = 0;
}

SlowNames::~SlowNames() {
  // Must precede the lock below: Release takes the same mutex, which is not recursive.
  Release();
  Resolver& resolver = TheResolver();
  std::lock_guard<std::mutex> lock(resolver.mutex);
  resolver.active = false;
}

bool SlowNames::WaitForLookups(std::size_t count, std::chrono::milliseconds timeout) const {
  Resolver& resolver = TheResolver();
  std::unique_lock<std::mutex> lock(resolver.mutex);
  return resolver.changed.wait_for(lock, timeout, [&] { return resolver.lookups >= count; });
}

void SlowNames::Release() {
  Resolver& resolver = TheResolver();
  {
    std::lock_guard<std::mutex> lock(resolver.mutex);
    resolver.released = true;
  }
  resolver.changed.notify_all();
}

void SlowNames::Hold() {
  Resolver& resolver = TheResolver();
  std::lock_guard<std::mutex> lock(resolver.mutex);
  resolver.released = false;
}

}  // namespace fc_test

extern "C" {

int getaddrinfo(const char* node, const char* service, const addrinfo* hints, addrinfo** result) {
  using GetAddrInfo = int (*)(const char*, const char*, const addrinfo*, addrinfo**);
  static const GetAddrInfo next =
      fc_test::NextCall<GetAddrInfo>("getaddrinfo", "__interceptor_getaddrinfo");
  if (!fc_test::Slow(node)) return next(node, service, hints, result);
  fc_test::WaitAsSlowResolver();
  // Fails only after the wait, like a slow resolver that finds nothing.
  if (std::strcmp(node, fc_test::SlowNames::kNowhere) == 0) return EAI_NONAME;
  return next("127.0.0.1", service, hints, result);
}

hostent* gethostbyname(const char* name) {
  using GetHostByName = hostent* (*)(const char*);
  static const GetHostByName next =
      fc_test::NextCall<GetHostByName>("gethostbyname", "__interceptor_gethostbyname");
  if (!fc_test::Slow(name)) return next(name);
  fc_test::WaitAsSlowResolver();
  if (std::strcmp(name, fc_test::SlowNames::kNowhere) == 0) return nullptr;
  return next("127.0.0.1");
}

}  // extern "C"
