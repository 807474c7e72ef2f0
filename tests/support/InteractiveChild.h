// A real child process beside the test, on real pipes: a program that talks
// a protocol on its standard streams (the daemon), or one that merely runs
// (a lock holder, a process to find, signal or end).
//
// Its standard input is written by the test; standard output is read as
// lines or to its end, with bounded waits; standard error is collected on
// the side. The child is reaped the moment it ends (a watcher thread waits
// for it), so it never lingers as a zombie that other processes still see.
// A child still running when the object goes is killed, so no test leaves a
// process behind.
#pragma once

#include "support/ExitWatcher.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quorvin::test {

class InteractiveChild {
public:
  using Duration = std::chrono::milliseconds;
  static constexpr Duration kDefaultWait{10000};

  // Starts argv (searched on PATH) with the test's environment, changed by
  // `env` (a value of none removes the variable). Check started().
  explicit InteractiveChild(const std::vector<std::string>& argv,
                            const std::map<std::string, std::optional<std::string>>& env = {});
  ~InteractiveChild();
  InteractiveChild(const InteractiveChild&) = delete;
  InteractiveChild& operator=(const InteractiveChild&) = delete;

  bool started() const { return pid_ > 0; }
  const std::string& start_error() const { return start_error_; }
  int pid() const { return pid_; }

  // False when the child no longer reads.
  bool write(const std::string& text);
  void close_input();

  // The next line without its line feed; at the end of the output the rest
  // (if any); none at the end or when nothing came in time.
  std::optional<std::string> read_line(Duration wait = kDefaultWait);
  // Exactly `count` bytes, or none when they did not come in time.
  std::optional<std::string> read_bytes(size_t count, Duration wait = kDefaultWait);
  // Everything up to the end of the output (what came, when it did not end in time).
  std::string read_to_end(Duration wait = kDefaultWait);
  // Everything written so far, without waiting.
  std::string read_available();
  // The output reached its end: every process holding it has let go.
  bool output_ended() const { return out_ended_; }

  // The raw wait status, or none when the child still runs after `wait`.
  std::optional<int> wait_exit(Duration wait = kDefaultWait);
  // The child's standard error so far.
  std::string std_err();
  // All of standard error, read until its end (what came, when it did not end in time).
  std::string std_err_to_end(Duration wait = kDefaultWait);

private:
  // Reads what is there within `wait`; false when the output has ended.
  bool fill(Duration wait);
  void drain_stderr();

  int pid_ = -1;
  std::string start_error_;
  int in_fd_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  std::string out_; // read from the child, not yet handed out
  std::string err_;
  bool out_ended_ = false;

  ExitWatcher exit_;
};

// A raw wait status (as wait_exit gives it) of a normal exit with `code`.
bool exited_with(const std::optional<int>& status, int code);

// An id that no process has: that of a child that has ended and been reaped.
int reaped_pid();

} // namespace quorvin::test
