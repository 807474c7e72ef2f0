/*
 * Runs a child process with its three standard streams on pipes and lets a test talk to it within
 * time limits. Both output pipes are non-blocking: fill() polls them and appends to two buffers,
 * and the read methods take their results from the front of the stdout buffer. An ExitWatcher
 * reaps the child on its own thread, so waiting for the exit and reading are independent. Output
 * left over by one read is there for the next.
 */
#include "support/InteractiveChild.h"

#include "Utility/FdWrite.h"

#include <fcntl.h>
#include <glib.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace quorvin::test {

namespace {

using Clock = std::chrono::steady_clock;

int remaining_ms(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  // Clamped at 0 because poll() takes a negative timeout as "wait without end".
  return left > 0 ? static_cast<int>(left) : 0;
}

} // namespace

InteractiveChild::InteractiveChild(const std::vector<std::string>& argv,
                                   const std::map<std::string, std::optional<std::string>>& env) {
  // These pointers refer to the caller's strings, which need to live only until the spawn call
  // returns.
  std::vector<char*> args;
  for (const std::string& arg : argv)
    args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  gchar** envp = g_get_environ();
  // An entry without a value removes the variable from the child's environment; the test's own
  // environment stays unchanged.
  for (const auto& [name, value] : env)
    envp = value ? g_environ_setenv(envp, name.c_str(), value->c_str(), TRUE)
                 : g_environ_unsetenv(envp, name.c_str());

  GPid pid = 0;
  GError* error = nullptr;
  // GLib must leave the child unreaped, or the waitpid() in ExitWatcher would have nothing to
  // collect.
  const auto flags = static_cast<GSpawnFlags>(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_SEARCH_PATH);
  if (!g_spawn_async_with_pipes(nullptr, args.data(), envp, flags, nullptr, nullptr, &pid, &in_fd_, &out_fd_,
                                &err_fd_, &error)) {
    start_error_ = error->message;
    g_error_free(error);
    g_strfreev(envp);
    return;
  }
  g_strfreev(envp);
  pid_ = pid;
  // The drain loop reads until EAGAIN; on a blocking pipe it would hang while the child lives but
  // is silent.
  fcntl(out_fd_, F_SETFL, fcntl(out_fd_, F_GETFL) | O_NONBLOCK);
  fcntl(err_fd_, F_SETFL, fcntl(err_fd_, F_GETFL) | O_NONBLOCK);
  exit_.watch(pid_);
}

InteractiveChild::~InteractiveChild() {
  // No child was started, so there is nothing to end or to close.
  if (pid_ <= 0)
    return;
  close_input();
  // A zero wait just asks whether the child has ended. A reaped child is not signalled, as its pid
  // may by then belong to another process.
  if (!wait_exit(Duration(0))) {
    ::kill(pid_, SIGKILL);
    wait_exit(Duration(5000));
  }
  // The join comes after the child's end, since the watching thread sits in waitpid() until then.
  exit_.join();
  if (out_fd_ >= 0)
    ::close(out_fd_);
  if (err_fd_ >= 0)
    ::close(err_fd_);
}

bool InteractiveChild::write(const std::string& text) {
  return in_fd_ >= 0 && ombrix::file_system::fd_write_all(in_fd_, text);
}

void InteractiveChild::close_input() {
  if (in_fd_ >= 0)
    ::close(in_fd_);
  in_fd_ = -1;
}

// Makes one poll and at most one read of stdout. The result tells whether stdout is still open,
// not whether data came: a timeout also gives true.
bool InteractiveChild::fill(Duration wait) {
  if (out_ended_)
    return false;
  pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
  // Once stderr has ended its descriptor is -1 and only stdout is polled.
  const nfds_t count = err_fd_ >= 0 ? 2 : 1;
  if (::poll(fds, count, static_cast<int>(wait.count())) <= 0)
    return true;
  // Stderr is emptied along the way, or a child that fills that pipe would block and never get to
  // its stdout.
  if (count == 2 && fds[1].revents != 0)
    drain_stderr();
  if (fds[0].revents == 0)
    return true;
  char buffer[65536];
  const ssize_t n = ::read(out_fd_, buffer, sizeof buffer);
  // Zero bytes mean the end of the stream. EAGAIN and EINTR leave it open; other errors count as
  // its end.
  if (n > 0)
    out_.append(buffer, static_cast<size_t>(n));
  else if (n == 0 || (errno != EAGAIN && errno != EINTR))
    out_ended_ = true;
  return !out_ended_;
}

void InteractiveChild::drain_stderr() {
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(err_fd_, buffer, sizeof buffer);
    if (n > 0) {
      err_.append(buffer, static_cast<size_t>(n));
      continue;
    }
    if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
      ::close(err_fd_);
      err_fd_ = -1;
    }
    return;
  }
}

// Returns a line without its newline. Output "ab\ncd" followed by the end of the stream gives
// "ab", then "cd", then nothing.
std::optional<std::string> InteractiveChild::read_line(Duration wait) {
  const auto deadline = Clock::now() + wait;
  for (;;) {
    const size_t feed = out_.find('\n');
    if (feed != std::string::npos) {
      std::string line = out_.substr(0, feed);
      out_.erase(0, feed + 1);
      return line;
    }
    // With a zero wait only text already buffered is looked at, since this test comes before the
    // fill.
    if (out_ended_ || remaining_ms(deadline) == 0)
      break;
    fill(Duration(remaining_ms(deadline)));
  }
  // After a timeout an unfinished line stays in the buffer, so a later call can return it whole.
  if (!out_ended_ || out_.empty())
    return std::nullopt;
  std::string rest = std::move(out_);
  out_.clear();
  return rest;
}

std::optional<std::string> InteractiveChild::read_bytes(size_t count, Duration wait) {
  const auto deadline = Clock::now() + wait;
  while (out_.size() < count && !out_ended_ && remaining_ms(deadline) > 0)
    fill(Duration(remaining_ms(deadline)));
  // Too few bytes are not handed out but kept for the next read.
  if (out_.size() < count)
    return std::nullopt;
  std::string bytes = out_.substr(0, count);
  out_.erase(0, count);
  return bytes;
}

// Returns what has come by the deadline, even if the stream is still open.
std::string InteractiveChild::read_to_end(Duration wait) {
  const auto deadline = Clock::now() + wait;
  while (!out_ended_ && remaining_ms(deadline) > 0)
    fill(Duration(remaining_ms(deadline)));
  std::string rest = std::move(out_);
  out_.clear();
  return rest;
}

std::string InteractiveChild::read_available() {
  size_t before = 0;
  // Goes on while each fill without waiting adds bytes, so output beyond the 64 KiB of a single
  // read is collected too.
  do {
    before = out_.size();
  } while (fill(Duration(0)) && out_.size() > before);
  std::string rest = std::move(out_);
  out_.clear();
  return rest;
}

std::optional<int> InteractiveChild::wait_exit(Duration wait) {
  return exit_.wait(wait);
}

std::string InteractiveChild::std_err() {
  if (err_fd_ >= 0)
    drain_stderr();
  return err_;
}

std::string InteractiveChild::std_err_to_end(Duration wait) {
  const auto deadline = Clock::now() + wait;
  while (err_fd_ >= 0) {
    pollfd entry{err_fd_, POLLIN, 0};
    // An interrupted poll goes on to the drain, which does no harm on a non-blocking pipe, and
    // then round again while time remains.
    if (::poll(&entry, 1, remaining_ms(deadline)) < 0 && errno != EINTR)
      break;
    drain_stderr();
    if (remaining_ms(deadline) == 0)
      break;
  }
  return err_;
}

bool exited_with(const std::optional<int>& status, int code) {
  // A child killed by a signal has no exit code and so matches none, and neither does a wait that
  // timed out.
  return status && WIFEXITED(*status) && WEXITSTATUS(*status) == code;
}

int reaped_pid() {
  // The watcher has collected this child once the wait succeeds, so its pid then names no running
  // process until the system reuses it.
  InteractiveChild child({"true"});
  child.wait_exit();
  return child.pid();
}

} // namespace quorvin::test
