#pragma once

#include <chrono>
#include <cstddef>

namespace fc_test {

// Host names under ".slow.test" (a suffix reserved for tests, which no
// resolver knows) resolve to 127.0.0.1, except kNowhere, which does not
// resolve; while a SlowNames lives each such lookup first waits `delay`, as
// behind a slow resolver. Every other name goes to the C library. The
// executable that uses it interposes getaddrinfo and gethostbyname. One at a
// time; thread-safe.
class SlowNames {
 public:
  static constexpr const char* kSuffix = ".slow.test";
  static constexpr const char* kNowhere = "nowhere.slow.test";

  explicit SlowNames(std::chrono::milliseconds delay);
  // Releases the lookups still waiting.
  ~SlowNames();
  SlowNames(const SlowNames&) = delete;
  SlowNames& operator=(const SlowNames&) = delete;

  // Until `count` slow lookups have begun; false after `timeout`.
  bool WaitForLookups(std::size_t count, std::chrono::milliseconds timeout) const;
  // Lets waiting and later lookups answer at once.
  void Release();
  // Makes later lookups slow again.
  void Hold();
};

}  // namespace fc_test
