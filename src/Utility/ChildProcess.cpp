#include "Utility/ChildProcess.h"

#include <fcntl.h>
#include <glib.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace ombrix {

namespace {

std::vector<char*> c_argv(const std::vector<std::string>& argv) {
  std::vector<char*> pointers;
  pointers.reserve(argv.size() + 1);
  for (const std::string& arg : argv)
    pointers.push_back(const_cast<char*>(arg.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

const char* dir_or_null(const std::string& dir) {
  return dir.empty() ? nullptr : dir.c_str();
}

void close_fd(int& fd) {
  if (fd >= 0)
    ::close(fd);
  fd = -1;
}

// A write to a pipe whose reader is gone must be an error (EPIPE), not the
// end of the process, whatever the program did with SIGPIPE.
ssize_t write_without_sigpipe(int fd, const char* data, size_t size) {
  sigset_t pipe_only, previous;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_only, &previous);
  ssize_t n = ::write(fd, data, size);
  const int saved_errno = errno;
  if (n < 0 && saved_errno == EPIPE) {
    const timespec no_wait{0, 0};
    sigtimedwait(&pipe_only, nullptr, &no_wait);
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  errno = saved_errno;
  return n;
}

// Feeds `input` to `in_fd` and drains `out_fd` and `err_fd` until both
// outputs are at their end. A reader that went away (EPIPE) only ends the
// input.
void pump(int& in_fd, const std::string& input, int& out_fd, int& err_fd, std::string& out,
          std::string& err) {
  size_t written = 0;
  if (in_fd >= 0) {
    fcntl(in_fd, F_SETFL, fcntl(in_fd, F_GETFL) | O_NONBLOCK);
    if (input.empty())
      close_fd(in_fd);
  }
  char buffer[65536];
  while (in_fd >= 0 || out_fd >= 0 || err_fd >= 0) {
    pollfd fds[3];
    nfds_t count = 0;
    int* owners[3];
    std::string* sinks[3];
    if (in_fd >= 0)
      fds[count] = {in_fd, POLLOUT, 0}, owners[count] = &in_fd, sinks[count++] = nullptr;
    if (out_fd >= 0)
      fds[count] = {out_fd, POLLIN, 0}, owners[count] = &out_fd, sinks[count++] = &out;
    if (err_fd >= 0)
      fds[count] = {err_fd, POLLIN, 0}, owners[count] = &err_fd, sinks[count++] = &err;
    if (::poll(fds, count, -1) < 0) {
      if (errno == EINTR)
        continue;
      break;
    }
    for (nfds_t i = 0; i < count; ++i) {
      if (fds[i].revents == 0)
        continue;
      if (sinks[i] == nullptr) {
        ssize_t n = write_without_sigpipe(in_fd, input.data() + written, input.size() - written);
        if (n > 0)
          written += static_cast<size_t>(n);
        if ((n < 0 && errno != EAGAIN && errno != EINTR) || written == input.size())
          close_fd(in_fd);
        continue;
      }
      ssize_t n = ::read(*owners[i], buffer, sizeof buffer);
      if (n > 0)
        sinks[i]->append(buffer, static_cast<size_t>(n));
      else if (n == 0 || (errno != EAGAIN && errno != EINTR))
        close_fd(*owners[i]);
    }
  }
  close_fd(in_fd);
  close_fd(out_fd);
  close_fd(err_fd);
}

int wait_for(GPid pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR)
      return -1;
  }
  return status;
}

} // namespace

CommandResult run_child(const std::vector<std::string>& argv, const ChildOptions& options) {
  CommandResult result;
  if (argv.empty()) {
    result.error = "empty command";
    return result;
  }
  auto flags =
      static_cast<GSpawnFlags>(G_SPAWN_DO_NOT_REAP_CHILD | (options.search_path ? G_SPAWN_SEARCH_PATH : 0));
  std::vector<char*> args = c_argv(argv);
  GPid pid = 0;
  int in_fd = -1, out_fd = -1, err_fd = -1;
  GError* error = nullptr;
  const bool feed = options.input.has_value();
  if (!g_spawn_async_with_pipes(dir_or_null(options.working_dir), args.data(), nullptr, flags, nullptr,
                                nullptr, &pid, feed ? &in_fd : nullptr, options.capture ? &out_fd : nullptr,
                                options.capture ? &err_fd : nullptr, &error)) {
    result.error = error->message;
    g_error_free(error);
    return result;
  }
  std::string out, err;
  pump(in_fd, feed ? *options.input : std::string(), out_fd, err_fd, out, err);
  result.status = wait_for(pid);
  g_spawn_close_pid(pid);
  if (options.capture) {
    result.std_out = std::move(out);
    result.std_err = std::move(err);
  }
  return result;
}

std::string spawn_detached(const std::vector<std::string>& argv, const std::string& working_dir) {
  if (argv.empty())
    return "empty command";
  std::vector<char*> args = c_argv(argv);
  GError* error = nullptr;
  // Without DO_NOT_REAP GLib forks twice, so the child is never our zombie.
  if (g_spawn_async(dir_or_null(working_dir), args.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr,
                    nullptr, &error))
    return "";
  std::string message = error->message;
  g_error_free(error);
  return message;
}

} // namespace ombrix
