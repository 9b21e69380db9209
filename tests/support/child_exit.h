#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>

namespace fc_test {

// Waits for the child `pid` to end and reaps it: its wait status, or
// nothing when `limit` passed first (the child is left running, unreaped).
// Woken by the child's end (a pidfd), never by a clock.
std::optional<int> WaitForChild(pid_t pid, std::chrono::milliseconds limit);

}  // namespace fc_test
