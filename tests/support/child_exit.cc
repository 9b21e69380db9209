/*
 * Waits for a child process with a time limit by polling a pidfd, which becomes readable when the
 * process ends. Only then is the child reaped, so the call to waitpid does not hold the caller
 * past the limit.
 */
#include "support/child_exit.h"

#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace fc_test {

std::optional<int> WaitForChild(pid_t pid, std::chrono::milliseconds limit) {
  using Clock = std::chrono::steady_clock;
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (pidfd < 0) throw std::system_error(errno, std::generic_category(), "pidfd_open");
  const auto deadline = Clock::now() + limit;
  int ready = 0;
  do {
    // Worked out anew after each interrupted poll, so signals cannot stretch the limit. A negative
    // rest becomes 0, since poll takes a negative time-out as no limit at all.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd ended{pidfd, POLLIN, 0};
    ready = poll(&ended, 1, left > 0 ? static_cast<int>(left) : 0);
  } while (ready < 0 && errno == EINTR);
  close(pidfd);
  if (ready <= 0) return std::nullopt;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) throw std::system_error(errno, std::generic_category(), "waitpid");
  }
  return status;
}

}  // namespace fc_test
