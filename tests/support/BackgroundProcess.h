// A real child program that runs beside the test: started with pipes on its
// standard output and error, read line by line with a bounded wait, and
// waited for (also with a bound). Whatever still runs when the object goes
// is killed and reaped, so no test leaves a process behind.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace quorvin::test {

class BackgroundProcess {
public:
  explicit BackgroundProcess(const std::vector<std::string>& argv);
  ~BackgroundProcess();
  BackgroundProcess(const BackgroundProcess&) = delete;
  BackgroundProcess& operator=(const BackgroundProcess&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  // The next line of standard output without its line feed, or none when
  // nothing whole arrived in time or the output ended.
  std::optional<std::string> read_line(int timeout_ms = 5000);

  // The raw wait status, or none when the child still runs after the wait.
  std::optional<int> wait(int timeout_ms = 10000);

  // What is left on each stream, read until its end or until the wait runs out.
  std::string rest_of_stdout(int timeout_ms = 2000);
  std::string rest_of_stderr(int timeout_ms = 2000);

  // Standard output reached its end: every process holding it has let go.
  bool stdout_ended() const { return out_fd_ < 0; }

private:
  std::string drain(int& fd, std::string& pending, int timeout_ms);

  pid_t pid_ = -1;
  bool reaped_ = false;
  int status_ = 0;
  int out_fd_ = -1;
  int err_fd_ = -1;
  std::string out_pending_;
  std::string err_pending_;
};

} // namespace quorvin::test
