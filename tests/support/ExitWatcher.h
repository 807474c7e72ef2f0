// Watching processes end. A signal takes effect when the kernel next
// schedules the process, and its end takes a while after that (its outputs
// close before it turns into a zombie), so a test never looks once after a
// stop or a kill: it waits for the end, within a bound that fits a loaded
// machine under the sanitizers.
//
// ExitWatcher reaps one child of this process on a thread of its own the
// moment it ends, so it never lingers as a zombie that another process would
// still see running, and keeps its raw wait status for bounded waits.
// wait_ended watches any process, a child of another one included.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

namespace quorvin::test {

// How long a test waits for a process to end once it has been told to: a
// passing test never waits it out.
inline constexpr std::chrono::milliseconds kEndWait{30000};

// Waits at most `limit` for the process `pid` to end; true once it has
// (gone or reaped, or a zombie). The kernel reports the end (on a pidfd), so
// the answer comes the moment it happens.
bool wait_ended(int pid, std::chrono::milliseconds limit = kEndWait);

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
