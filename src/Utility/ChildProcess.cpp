#include "Utility/ChildProcess.h"

#include <fcntl.h>
#include <glib.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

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

// The child's side of the pipes and its start-up, prepared for posix_spawn.
// posix_spawn starts the child without copying our page tables (unlike
// fork), so starting a command costs the same in a large process as in a
// small one; the device model starts several per refresh.
class SpawnPlan {
public:
  SpawnPlan() {
    posix_spawn_file_actions_init(&actions_);
    posix_spawnattr_init(&attributes_);
    // The child starts with no blocked signals and default dispositions
    // (we ignore SIGPIPE; a shell pipeline in a script must not).
    sigset_t signals;
    sigemptyset(&signals);
    posix_spawnattr_setsigmask(&attributes_, &signals);
    sigfillset(&signals);
    posix_spawnattr_setsigdefault(&attributes_, &signals);
    set_flags(POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  ~SpawnPlan() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attributes_);
    for (int& fd : child_ends_)
      close_fd(fd);
  }
  SpawnPlan(const SpawnPlan&) = delete;
  SpawnPlan& operator=(const SpawnPlan&) = delete;

  // Connects `target` (0, 1 or 2) to a new pipe; answers our end, or -1.
  int pipe_to(int target) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
      return -1;
    const bool child_reads = target == STDIN_FILENO;
    const int child_end = child_reads ? ends[0] : ends[1];
    child_ends_.push_back(child_end);
    posix_spawn_file_actions_adddup2(&actions_, child_end, target);
    return child_reads ? ends[1] : ends[0];
  }
  // The child leads a new process group, so that everything it starts can
  // be signalled at once.
  void own_process_group() {
    posix_spawnattr_setpgroup(&attributes_, 0);
    set_flags(flags_ | POSIX_SPAWN_SETPGROUP);
  }
  void null_input() { posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0); }
  void change_dir(const std::string& dir) {
    if (!dir.empty())
      posix_spawn_file_actions_addchdir_np(&actions_, dir.c_str());
  }

  // Starts the child; answers 0 or the errno of the failure.
  int start(pid_t& pid, const std::vector<std::string>& argv, bool search_path) {
    // Nothing of ours but the three standard streams reaches the child.
    posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1);
    std::vector<char*> args = c_argv(argv);
    const int error = search_path ? posix_spawnp(&pid, args[0], &actions_, &attributes_, args.data(), environ)
                                  : posix_spawn(&pid, args[0], &actions_, &attributes_, args.data(), environ);
    for (int& fd : child_ends_)
      close_fd(fd);
    return error;
  }

private:
  void set_flags(short flags) {
    flags_ = flags;
    posix_spawnattr_setflags(&attributes_, flags_);
  }

  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attributes_;
  short flags_ = 0;
  std::vector<int> child_ends_;
};

std::string start_error(const std::vector<std::string>& argv, int error) {
  return "Failed to execute child process \u201c" + argv[0] + "\u201d (" + std::strerror(error) + ")";
}

} // namespace

int wait_child(int pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR)
      return -1;
  }
  return status;
}

bool write_to_child(int fd, const std::string& text) {
  size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = write_without_sigpipe(fd, text.data() + written, text.size() - written);
    if (n > 0)
      written += static_cast<size_t>(n);
    else if (n < 0 && errno != EINTR)
      return false;
  }
  return true;
}

PipedChild start_piped_child(const std::vector<std::string>& argv, const std::string& working_dir,
                             bool search_path) {
  PipedChild child;
  if (argv.empty()) {
    child.error = "empty command";
    return child;
  }
  SpawnPlan plan;
  int fds[3] = {plan.pipe_to(STDIN_FILENO), plan.pipe_to(STDOUT_FILENO), plan.pipe_to(STDERR_FILENO)};
  plan.change_dir(working_dir);
  plan.own_process_group();
  const bool pipes_ok = fds[0] >= 0 && fds[1] >= 0 && fds[2] >= 0;
  pid_t pid = 0;
  const int error = pipes_ok ? plan.start(pid, argv, search_path) : errno;
  if (!pipes_ok || error != 0) {
    child.error = start_error(argv, error);
    for (int& fd : fds)
      close_fd(fd);
    return child;
  }
  child.pid = pid;
  child.input_fd = fds[0];
  child.output_fd = fds[1];
  child.error_fd = fds[2];
  return child;
}

CommandResult run_child(const std::vector<std::string>& argv, const ChildOptions& options) {
  CommandResult result;
  if (argv.empty()) {
    result.error = "empty command";
    return result;
  }
  SpawnPlan plan;
  const bool feed = options.input.has_value();
  int in_fd = -1, out_fd = -1, err_fd = -1;
  if (feed)
    in_fd = plan.pipe_to(STDIN_FILENO);
  else
    plan.null_input();
  if (options.capture) {
    out_fd = plan.pipe_to(STDOUT_FILENO);
    err_fd = plan.pipe_to(STDERR_FILENO);
  }
  plan.change_dir(options.working_dir);
  pid_t pid = 0;
  const bool pipes_ok = (!feed || in_fd >= 0) && (!options.capture || (out_fd >= 0 && err_fd >= 0));
  const int error = pipes_ok ? plan.start(pid, argv, options.search_path) : errno;
  if (!pipes_ok || error != 0) {
    result.error = start_error(argv, error);
    close_fd(in_fd);
    close_fd(out_fd);
    close_fd(err_fd);
    return result;
  }
  std::string out, err;
  pump(in_fd, feed ? *options.input : std::string(), out_fd, err_fd, out, err);
  result.status = wait_child(pid);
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
