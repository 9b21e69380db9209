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

// Counts the forks of this process into a child, which must seed anew: its
// threads' generators hold their parent's state.
std::atomic<std::uint64_t> forks{1};

// A thread's generator (xoshiro256**): 32 bytes a thread, where devices may
// have ten thousand threads.
struct Generator {
  std::uint64_t state[4] = {};
  std::uint64_t seededAt = 0;  // the fork count at the seeding; 0: never

  void Seed() {
    std::size_t got = 0;
    auto* bytes = reinterpret_cast<unsigned char*>(state);
    while (got < sizeof(state)) {
      const ssize_t n = getrandom(bytes + got, sizeof(state) - got, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    if (got < sizeof(state)) {
      // A kernel without getrandom: the standard library's source of entropy.
      std::random_device device;
      for (std::uint64_t& word : state) word = (std::uint64_t{device()} << 32) | device();
    }
    // An all-zero state would draw zeros for ever.
    if ((state[0] | state[1] | state[2] | state[3]) == 0) state[0] = 1;
    seededAt = forks.load(std::memory_order_relaxed);
  }

  static std::uint64_t Rotate(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

  std::uint64_t Next() {
    // A forked child must not repeat its parent's draws.
    if (seededAt != forks.load(std::memory_order_relaxed)) Seed();
    const std::uint64_t result = Rotate(state[1] * 5, 7) * 9;
    const std::uint64_t t = state[1] << 17;
    state[2] ^= state[0];
    state[3] ^= state[1];
    state[1] ^= state[2];
    state[0] ^= state[3];
    state[2] ^= t;
    state[3] = Rotate(state[3], 45);
    return result;
  }
};

thread_local Generator generator;

}  // namespace

IdSpace& IdSpace::Process() {
  static IdSpace& space = []() -> IdSpace& {
    RegisterForkHandlers();
    static IdSpace made;
    return made;
  }();
  return space;
}

void IdSpace::Forked() { forks.fetch_add(1, std::memory_order_relaxed); }

IdSpace::IdSpace() : scripted_(false) {}

IdSpace::IdSpace(Source source) : scripted_(static_cast<bool>(source)), source_(std::move(source)) {}

void IdSpace::LockAll() NO_THREAD_SAFETY_ANALYSIS {
  for (Stripe& stripe : stripes_) stripe.mutex.Lock();
}

void IdSpace::UnlockAll() NO_THREAD_SAFETY_ANALYSIS {
  for (std::size_t i = kStripes; i-- > 0;) stripes_[i].mutex.Unlock();
}

std::uint64_t IdSpace::Bits() {
  if (!scripted_) return generator.Next();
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
