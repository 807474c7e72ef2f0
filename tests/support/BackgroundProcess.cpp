/*
 * Runs a child with pipes on its output and error and gives the test their text in bounded waits.
 * The line reader and the drains both go through read_some, which appends to a pending buffer, so
 * text that one call leaves over is found by the next. A failed spawn leaves pid_ at its negative
 * start value, which wait and the destructor check. They also share reaped_, so a child already
 * collected is neither killed nor waited for again.
 */
#include "support/BackgroundProcess.h"

#include <glib.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace quorvin::test {

namespace {

using Clock = std::chrono::steady_clock;

// Never negative, because poll takes a negative timeout as no limit. Past the deadline it gives 0,
// so poll still looks once without waiting.
int remaining_ms(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// Reads what is there, waiting at most until the deadline; false at the end
// of the stream or when the wait ran out.
bool read_some(int& fd, std::string& into, Clock::time_point deadline) {
  if (fd < 0)
    return false;
  pollfd entry{fd, POLLIN, 0};
  int ready;
  // A signal restarts the wait with only the time that is left.
  while ((ready = ::poll(&entry, 1, remaining_ms(deadline))) < 0 && errno == EINTR) {
  }
  if (ready <= 0)
    return false;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) < 0 && errno == EINTR) {
  }
  if (n <= 0) {
    ::close(fd);
    // Writes through to the caller's descriptor, which stdout_ended reads and which keeps the
    // destructor from closing it twice.
    fd = -1;
    return false;
  }
  into.append(buffer, static_cast<size_t>(n));
  return true;
}

} // namespace

BackgroundProcess::BackgroundProcess(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& arg : argv)
    args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  GPid pid = 0;
  // The child is left for waitpid here; otherwise GLib would reap it and its status would be lost.
  const auto flags = static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD);
  if (g_spawn_async_with_pipes(nullptr, args.data(), nullptr, flags, nullptr, nullptr, &pid, nullptr,
                               &out_fd_, &err_fd_, nullptr))
    pid_ = pid;
}

BackgroundProcess::~BackgroundProcess() {
  if (pid_ > 0 && !reaped_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (out_fd_ >= 0)
    ::close(out_fd_);
  if (err_fd_ >= 0)
    ::close(err_fd_);
}

std::optional<std::string> BackgroundProcess::read_line(int timeout_ms) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    // One read can bring several lines: after "a\nb\nc" the next two calls return "a" and "b"
    // without reading, and "c" stays pending.
    const size_t end = out_pending_.find('\n');
    if (end != std::string::npos) {
      std::string line = out_pending_.substr(0, end);
      out_pending_.erase(0, end + 1);
      return line;
    }
    if (!read_some(out_fd_, out_pending_, deadline))
      return std::nullopt;
  }
}

std::optional<int> BackgroundProcess::wait(int timeout_ms) {
  if (pid_ <= 0)
    return std::nullopt;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!reaped_) {
    const pid_t done = ::waitpid(pid_, &status_, WNOHANG);
    if (done == pid_)
      break;
    if (done < 0 && errno != EINTR)
      return std::nullopt;
    // Checked after waitpid, so even a timeout of 0 notices a child that has already ended.
    if (Clock::now() >= deadline)
      return std::nullopt;
    g_usleep(5000);
  }
  reaped_ = true;
  return status_;
}

std::string BackgroundProcess::drain(int& fd, std::string& pending, int timeout_ms) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (read_some(fd, pending, deadline)) {
  }
  std::string text;
  text.swap(pending);
  return text;
}

std::string BackgroundProcess::rest_of_stdout(int timeout_ms) {
  return drain(out_fd_, out_pending_, timeout_ms);
}

std::string BackgroundProcess::rest_of_stderr(int timeout_ms) {
  return drain(err_fd_, err_pending_, timeout_ms);
}

} // namespace quorvin::test
