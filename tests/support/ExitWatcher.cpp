#include "support/ExitWatcher.h"

#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace quorvin::test {

bool wait_ended(int pid, std::chrono::milliseconds limit) {
  if (pid <= 0)
    return false;
  // The system call itself: this C library's header lacks the C linkage.
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd < 0)
    return errno == ESRCH; // reaped already
  // The descriptor turns readable when the process has ended.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  pollfd entry{pidfd, POLLIN, 0};
  int ready = 0;
  do {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    ready = ::poll(&entry, 1, static_cast<int>(std::max<long>(left.count(), 0)));
  } while (ready < 0 && errno == EINTR);
  ::close(pidfd);
  return ready > 0;
}

void ExitWatcher::watch(int pid) {
  thread_ = std::thread([this, pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    std::lock_guard<std::mutex> lock(mutex_);
    status_ = status;
    ended_.notify_all();
  });
}

std::optional<int> ExitWatcher::wait(Duration limit) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The predicate covers a child that ended before this call as well as spurious wake-ups; on a
  // timeout the result is empty.
  ended_.wait_for(lock, limit, [this] { return status_.has_value(); });
  return status_;
}

void ExitWatcher::join() {
  if (thread_.joinable())
    thread_.join();
}

} // namespace quorvin::test
