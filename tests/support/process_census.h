#pragma once

#include <chrono>
#include <cstddef>

namespace fc_test {

// Live threads of this process, from /proc/self/task: a thread already on
// its way out (joined, or ending) is not counted, so a count taken right
// after a join is exact. A sanitizer's helper thread is there in every
// count, so differences count the process's own threads.
std::size_t ThreadCount();

// Waits until at most `count` threads live, woken by each thread's end (a
// pidfd of each thread), never by a clock; false when `limit` passed first.
bool WaitForThreadsAtMost(std::size_t count, std::chrono::milliseconds limit);

// Open descriptors of this process, from /proc/self/fd (the listing's own
// not counted).
std::size_t DescriptorCount();

}  // namespace fc_test
