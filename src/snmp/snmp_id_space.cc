#include "snmp/snmp_id_space.h"

#include <sys/random.h>

#include <atomic>
#include <cerrno>
#include <random>
#include <utility>

#include "snmp/fork_safety.h"

namespace fc {
namespace {

constexpr std::uint64_t kIdBits = 0x7FFFFFFF;

// The process's bits: a keyed mix (splitmix64) of a shared count, drawn
// with one atomic add and no lock, and no state in each thread (a device's
// thread that first touched one would carry the plug-in's thread-local
// block). The key comes from the system's random source, and anew in a
// forked child, which must not repeat its parent's draws.
std::atomic<std::uint64_t> key{0};  // 0: not drawn yet
std::atomic<std::uint64_t> drawn{0};

std::uint64_t RandomWord() {
  std::uint64_t word = 0;
  std::size_t got = 0;
  auto* bytes = reinterpret_cast<unsigned char*>(&word);
  while (got < sizeof(word)) {
    const ssize_t n = getrandom(bytes + got, sizeof(word) - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got < sizeof(word)) {
    // A kernel without getrandom: the standard library's source of entropy.
    std::random_device device;
    word = (std::uint64_t{device()} << 32) | device();
  }
  return word | 1;  // never 0, which means not drawn
}

std::uint64_t NextBits() {
  std::uint64_t k = key.load(std::memory_order_relaxed);
  if (k == 0) {
    std::uint64_t expected = 0;
    const std::uint64_t fresh = RandomWord();
    k = key.compare_exchange_strong(expected, fresh, std::memory_order_relaxed) ? fresh : expected;
  }
  std::uint64_t z = k + drawn.fetch_add(1, std::memory_order_relaxed) * 0x9E3779B97F4A7C15ULL;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

}  // namespace

IdSpace& IdSpace::Process() {
  static IdSpace& space = []() -> IdSpace& {
    RegisterForkHandlers();
    static IdSpace made;
    return made;
  }();
  return space;
}

void IdSpace::Forked() { key.store(RandomWord(), std::memory_order_relaxed); }

IdSpace::IdSpace() : scripted_(false) {}

IdSpace::IdSpace(Source source) : scripted_(static_cast<bool>(source)), source_(std::move(source)) {}

void IdSpace::LockAll() NO_THREAD_SAFETY_ANALYSIS {
  for (Stripe& stripe : stripes_) stripe.mutex.Lock();
}

void IdSpace::UnlockAll() NO_THREAD_SAFETY_ANALYSIS {
  for (std::size_t i = kStripes; i-- > 0;) stripes_[i].mutex.Unlock();
}

std::uint64_t IdSpace::Bits() {
  if (!scripted_) return NextBits();
  MutexLock lock(sourceMutex_);
  return source_();
}

long IdSpace::Take(bool reserve) {
  for (;;) {
    const long id = static_cast<long>(Bits() & kIdBits);
    if (id == 0) continue;
    Stripe& stripe = StripeOf(id);
    MutexLock lock(stripe.mutex);
    if (stripe.reserved.count(id) != 0) continue;
    if (reserve) stripe.reserved.insert(id);
    return id;
  }
}

long IdSpace::Reserve() { return Take(true); }

long IdSpace::Draw() { return Take(false); }

void IdSpace::Release(long id) {
  Stripe& stripe = StripeOf(id);
  MutexLock lock(stripe.mutex);
  stripe.reserved.erase(id);
}

std::size_t IdSpace::Reserved() const {
  std::size_t count = 0;
  for (const Stripe& stripe : stripes_) {
    MutexLock lock(stripe.mutex);
    count += stripe.reserved.size();
  }
  return count;
}

}  // namespace fc
