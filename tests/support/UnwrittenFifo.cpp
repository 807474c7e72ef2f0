/*
 * Runs a watchdog thread beside the test that sleeps until the destructor ends it or the deadline
 * passes; mutex_ guards both flags they share.
 */
#include "support/UnwrittenFifo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvin::test {

UnwrittenFifo::UnwrittenFifo(const std::string& path, std::chrono::milliseconds deadline) : path_(path) {
  made_ = ::mkfifo(path.c_str(), 0600) == 0;
  if (made_)
    watchdog_ = std::thread(&UnwrittenFifo::release_at, this, std::chrono::steady_clock::now() + deadline);
}

UnwrittenFifo::~UnwrittenFifo() {
  if (!made_)
    return;
  {
    // Set under the lock, so the watchdog cannot check the flag, miss the notification and sleep
    // on until the deadline.
    std::lock_guard<std::mutex> lock(mutex_);
    ending_ = true;
  }
  ended_.notify_all();
  // Joined before the unlink, while the path and the members the thread uses still exist.
  watchdog_.join();
  ::unlink(path_.c_str());
}

bool UnwrittenFifo::had_to_release() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return released_;
}

void UnwrittenFifo::release_at(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (ended_.wait_until(lock, deadline, [this] { return ending_; }))
    return;
  // Without a reader waiting, a non-blocking open for writing fails: only a
  // reader that waits is let go.
  const int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0) {
    released_ = true;
    ::close(fd);
  }
}

} // namespace quorvin::test
