#include "snmp/snmp_id_space.h"

#include <sys/random.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <utility>

#include "snmp/fork_safety.h"

namespace fc {
namespace {

constexpr std::uint64_t kIdBits = 0x7FFFFFFF;

// Counts the forks of this process into a child, which must seed anew: its
// generator's state is its parent's.
std::atomic<std::uint64_t> forks{1};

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

IdSpace::IdSpace() = default;

IdSpace::IdSpace(Source source) : source_(std::move(source)) {}

void IdSpace::SeedLocked() {
  std::array<std::uint32_t, 8> seed{};
  std::size_t got = 0;
  auto* bytes = reinterpret_cast<unsigned char*>(seed.data());
  while (got < sizeof(seed)) {
    const ssize_t n = getrandom(bytes + got, sizeof(seed) - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got < sizeof(seed)) {
    // A kernel without getrandom: the standard library's source of entropy.
    std::random_device device;
    for (std::uint32_t& word : seed) word = device();
  }
  std::seed_seq sequence(seed.begin(), seed.end());
  generator_.seed(sequence);
  seededAt_ = forks.load(std::memory_order_relaxed);
}

long IdSpace::DrawLocked() {
  for (;;) {
    std::uint64_t bits = 0;
    if (source_) {
      bits = source_();
    } else {
      // A forked child must not repeat its parent's draws.
      if (seededAt_ != forks.load(std::memory_order_relaxed)) SeedLocked();
      bits = generator_();
    }
    const long id = static_cast<long>(bits & kIdBits);
    if (id != 0 && reserved_.count(id) == 0) return id;
  }
}

long IdSpace::Reserve() {
  MutexLock lock(mutex_);
  const long id = DrawLocked();
  reserved_.insert(id);
  return id;
}

void IdSpace::Release(long id) {
  MutexLock lock(mutex_);
  reserved_.erase(id);
}

long IdSpace::Draw() {
  MutexLock lock(mutex_);
  return DrawLocked();
}

std::size_t IdSpace::Reserved() const {
  MutexLock lock(mutex_);
  return reserved_.size();
}

}  // namespace fc
