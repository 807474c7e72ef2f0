// Reaps one child of this process on a thread of its own the moment it ends,
// so it never lingers as a zombie that another process would still see
// running, and keeps its raw wait status for bounded waits.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

namespace quorvin::test {

class ExitWatcher {
public:
  using Duration = std::chrono::milliseconds;

  ExitWatcher() = default;
  ~ExitWatcher() { join(); }
  ExitWatcher(const ExitWatcher&) = delete;
  ExitWatcher& operator=(const ExitWatcher&) = delete;

  // Starts waiting for `pid`, a child of this process.
  void watch(int pid);
  // The raw wait status once the child has ended, waiting at most `limit`.
  std::optional<int> wait(Duration limit);
  // Waits for the watching thread (after the child has ended).
  void join();

private:
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable ended_;
  std::optional<int> status_;
};

} // namespace quorvin::test
