/*
 * Blocks in waitpid() on its own thread and passes the raw status on under a mutex, through an
 * optional that stays empty until then. A second watch() needs a join() first, since assigning to
 * a joinable std::thread terminates the program.
 */
#include "support/ExitWatcher.h"

#include <sys/wait.h>

#include <cerrno>

namespace quorvin::test {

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
