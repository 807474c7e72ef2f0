#include "support/TrayProcess.h"

#include "Utility/System.h"
#include "support/Panel.h"
#include "support/SharedMounts.h"
#include "support/TestBed.h"

#include <fcntl.h>
#include <glib.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

namespace quorvin::test {

namespace {

// How long an item may take to register before the watcher is restarted (and
// again after as long), and before it is looked for on the bus.
constexpr std::chrono::milliseconds kRestartEvery{2000};
constexpr std::chrono::milliseconds kDiscoveryDelay{8000};

// The user name the program takes for itself: SUDO_USER when set, else the
// current user.
std::string program_user(const std::map<std::string, std::optional<std::string>>& env) {
  // The child's environment is the test's own with options.env laid over it, so an entry there
  // wins; one without a value unsets the variable and leads to the current user.
  std::optional<std::string> sudo_user;
  if (const char* own = g_getenv("SUDO_USER"))
    sudo_user = own;
  if (auto set = env.find("SUDO_USER"); set != env.end())
    sudo_user = set->second;
  if (sudo_user && !sudo_user->empty())
    return *sudo_user;
  const passwd* entry = ::getpwuid(::geteuid());
  return entry != nullptr ? entry->pw_name : "root";
}

std::string make_dir(const std::string& path, mode_t mode) {
  // The umask can take bits from the mode given to mkdir, so chmod() sets the exact one, such as
  // 01777 for the lock directory.
  g_mkdir_with_parents(path.c_str(), 0700);
  ::chmod(path.c_str(), mode);
  return path;
}

// The project's trees (sources, then build) that lie below `home`: the
// program's private home would hide them from it, so they are bound back
// into that home at their own paths.
std::vector<std::string> project_trees_below(const std::string& home) {
  std::vector<std::string> below;
  for (const std::string& tree : {std::string(QUORVIN_SOURCE_DIR), std::string(QUORVIN_BINARY_DIR)}) {
    const auto holds = [&tree](const std::string& dir) {
      return tree == dir || g_str_has_prefix(tree.c_str(), (dir + "/").c_str());
    };
    if (holds(home) && tree != home && std::none_of(below.begin(), below.end(), holds))
      below.push_back(tree);
  }
  return below;
}

// A tree bound back into the private home: opened before the home is
// covered, and bound from that descriptor (by its number, fixed in the
// parent) afterwards.
struct KeptTree {
  int fd;
  std::string source;
  std::string target;
};

// What the child reports through the close-on-exec pipe when a step before
// the program's start fails: the step and errno.
struct StartFailure {
  // A fixed array, since a pointer would mean nothing on the other side of the pipe. The whole
  // record is far below PIPE_BUF, so it arrives in one piece.
  char step[96];
  int error;
};

[[noreturn]] void fail_in_child(int pipe_fd, const char* step) {
  StartFailure failure{};
  // The zeroed struct and the spared last byte keep the text terminated even when it is cut.
  std::strncpy(failure.step, step, sizeof failure.step - 1);
  failure.error = errno;
  [[maybe_unused]] const ssize_t written = ::write(pipe_fd, &failure, sizeof failure);
  ::_exit(127);
}

// The test's own user and group mapped onto themselves: what a process
// that is not root writes for a user namespace of its own. Empty for root,
// which needs none.
struct IdMaps {
  std::string uid_map;
  std::string gid_map;
};

IdMaps own_id_maps() {
  if (is_root())
    return {};
  return {std::to_string(::getuid()) + " " + std::to_string(::getuid()) + " 1\n",
          std::to_string(::getgid()) + " " + std::to_string(::getgid()) + " 1\n"};
}

bool write_proc_self(const char* name, const std::string& text) {
  const int fd = ::open(name, O_WRONLY | O_CLOEXEC);
  if (fd < 0)
    return false;
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return written;
}

// In the child, system calls only: a mount namespace of its own whose mounts
// are slaves of the machine's. Without root it comes with a user namespace,
// in which the same user may mount, and which ends the rights again when the
// program starts.
void enter_private_namespace(int pipe_fd, const IdMaps& maps) {
  if (maps.uid_map.empty()) {
    if (::unshare(CLONE_NEWNS) != 0)
      fail_in_child(pipe_fd, "unshare the mount namespace");
  } else {
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
      fail_in_child(pipe_fd, "unshare a user and mount namespace");
    if (!write_proc_self("/proc/self/setgroups", "deny") ||
        !write_proc_self("/proc/self/uid_map", maps.uid_map) ||
        !write_proc_self("/proc/self/gid_map", maps.gid_map))
      fail_in_child(pipe_fd, "map the user into its namespace");
  }
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_SLAVE, nullptr) != 0)
    fail_in_child(pipe_fd, "make the mounts slaves");
}

// Why a child cannot have a namespace of its own here, or empty.
std::string probe_isolation() {
  const IdMaps maps = own_id_maps();
  int report[2] = {-1, -1};
  if (::pipe2(report, O_CLOEXEC) != 0)
    return std::string("no pipe: ") + std::strerror(errno);
  const pid_t pid = ::fork();
  if (pid == 0) {
    enter_private_namespace(report[1], maps);
    ::_exit(0);
  }
  ::close(report[1]);
  StartFailure failure{};
  ssize_t got = 0;
  while (pid > 0 && (got = ::read(report[0], &failure, sizeof failure)) < 0 && errno == EINTR) {
  }
  ::close(report[0]);
  if (pid < 0)
    return std::string("fork failed: ") + std::strerror(errno);
  ::waitpid(pid, nullptr, 0);
  if (got == static_cast<ssize_t>(sizeof failure))
    return std::string("cannot ") + failure.step + ": " + std::strerror(failure.error);
  return "";
}

} // namespace

std::string TrayProcess::missing_isolation() {
  static const std::string reason = [] {
    const std::string why = probe_isolation();
    if (!why.empty())
      return "the tray cannot be kept away from the user's own settings, autostart entry and lock (" + why +
             ")";
    const std::string home = ombrix::system::get_user_home(program_user({}));
    if (!g_file_test(home.c_str(), G_FILE_TEST_IS_DIR))
      return "the home the tray takes for its user, " + home +
             ", is no directory to hide behind a private one";
    return std::string();
  }();
  return reason;
}

std::string TrayProcess::quorvin_binary() {
  return std::string(QUORVIN_BINARY_DIR) + "/src/quorvin";
}

TrayProcess::TrayProcess(Panel& panel) : TrayProcess(panel, Options()) {}

TrayProcess::TrayProcess(Panel& panel, const Options& options) : TrayProcess(&panel, options) {}

TrayProcess::TrayProcess(const Options& options) : TrayProcess(nullptr, options) {}

TrayProcess::TrayProcess(Panel* panel, const Options& options)
    : panel_(panel), scratch_(std::make_unique<ScratchDir>("quorvin-tray")) {
  if (scratch_->path().empty()) {
    start_error_ = "no scratch directory";
    return;
  }
  // Another program runs plainly where no namespace can be had.
  isolated_ = options.isolate && missing_isolation().empty();
  if (!isolated_ && options.binary == quorvin_binary())
    start_error_ = "the real tray runs only in a namespace of its own";
  else if (isolated_)
    start_error_ = share_mount_points(options.host_mounts_below);
  if (!start_error_.empty())
    return;
  prepare_dirs(options);
  start(options);
}

TrayProcess::~TrayProcess() {
  if (pid_ <= 0)
    return;
  // stop() lets the program end in an orderly way first; the kill of the group below reaches only
  // what is left.
  if (running())
    stop();
  // What the program started and left behind (its process group) goes too.
  ::kill(-pid_, SIGKILL);
  exit_.join();
}

void TrayProcess::prepare_dirs(const Options& options) {
  program_home_ = ombrix::system::get_user_home(program_user(options.env));
  if (isolated_) {
    home_dir_ = make_dir(*scratch_ / "home", 0700);
    lock_dir_ = make_dir(*scratch_ / "run-lock", 01777);
    log_dir_ = make_dir(*scratch_ / "var-log", 0755);
  } else {
    home_dir_ = program_home_;
    lock_dir_ = "/run/lock";
    log_dir_ = "/var/log";
  }
  for (const auto& [relative, text] : options.home_files) {
    const std::string path = home_dir_ + "/" + relative;
    gchar* parent = g_path_get_dirname(path.c_str());
    g_mkdir_with_parents(parent, 0700);
    g_free(parent);
    write_file(path, text);
  }
  if (options.prepare_home)
    options.prepare_home(home_dir_);
  out_path_ = *scratch_ / "stdout";
  err_path_ = *scratch_ / "stderr";
}

void TrayProcess::start(const Options& options) {
  gchar** envp = g_get_environ();
  if (panel_ != nullptr)
    envp = g_environ_setenv(envp, "DBUS_SESSION_BUS_ADDRESS", panel_->bus_address().c_str(), TRUE);
  envp = g_environ_setenv(envp, "HOME", program_home_.c_str(), TRUE);
  for (const auto& [name, value] : options.env)
    envp = value ? g_environ_setenv(envp, name.c_str(), value->c_str(), TRUE)
                 : g_environ_unsetenv(envp, name.c_str());
  std::vector<char*> argv = {const_cast<char*>(options.binary.c_str())};
  for (const std::string& arg : options.args)
    argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  // Bind mounts: source on the host, target as the program sees it.
  const std::vector<std::pair<std::string, std::string>> binds = {
      {lock_dir_, "/run/lock"}, {home_dir_, program_home_}, {log_dir_, "/var/log"}};
  std::vector<std::string> bind_steps;
  for (const auto& bind : binds)
    bind_steps.push_back("bind-mount a private directory over " + bind.second);
  const IdMaps id_maps = own_id_maps();
  std::vector<KeptTree> kept;
  if (isolated_) {
    for (const std::string& tree : project_trees_below(program_home_)) {
      make_dir(home_dir_ + tree.substr(program_home_.size()), 0755);
      const int fd = ::open(tree.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
      kept.push_back({fd, "/proc/self/fd/" + std::to_string(fd), tree});
    }
  }

  const int in_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  const int out_fd = ::open(out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const int err_fd = ::open(err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  int report[2] = {-1, -1};
  if (in_fd < 0 || out_fd < 0 || err_fd < 0 || ::pipe2(report, O_CLOEXEC) != 0) {
    start_error_ = std::string("cannot prepare the child's files: ") + std::strerror(errno);
  } else {
    start_time_ = Clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
      // Only system calls from here on: the test has threads.
      ::setpgid(0, 0);
      if (isolated_) {
        enter_private_namespace(report[1], id_maps);
        // Bound from a mount of this namespace: the tree opened again here,
        // in place of the descriptor the parent made for its number.
        for (const KeptTree& tree : kept) {
          const int here = ::open(tree.target.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
          if (here < 0 || ::dup3(here, tree.fd, O_CLOEXEC) < 0)
            fail_in_child(report[1], "open the project's tree in the private namespace");
          ::close(here);
        }
        for (size_t i = 0; i < binds.size(); ++i)
          if (::mount(binds[i].first.c_str(), binds[i].second.c_str(), nullptr, MS_BIND, nullptr) != 0)
            fail_in_child(report[1], bind_steps[i].c_str());
        for (const KeptTree& tree : kept)
          if (::mount(tree.source.c_str(), tree.target.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0)
            fail_in_child(report[1], "bind the project's tree back into the private home");
      }
      if (::dup2(in_fd, 0) < 0 || ::dup2(out_fd, 1) < 0 || ::dup2(err_fd, 2) < 0)
        fail_in_child(report[1], "redirect the standard streams");
      ::execve(argv[0], argv.data(), envp);
      fail_in_child(report[1], "execute the program");
    }
    ::close(report[1]);
    if (pid < 0) {
      start_error_ = std::string("fork failed: ") + std::strerror(errno);
    } else {
      StartFailure failure{};
      ssize_t got = 0;
      while ((got = ::read(report[0], &failure, sizeof failure)) < 0 && errno == EINTR) {
      }
      pid_ = pid;
      exit_.watch(pid_);
      if (got == static_cast<ssize_t>(sizeof failure))
        start_error_ = std::string("cannot ") + failure.step + ": " + std::strerror(failure.error);
    }
    ::close(report[0]);
  }
  for (int fd : {in_fd, out_fd, err_fd})
    if (fd >= 0)
      ::close(fd);
  for (const KeptTree& tree : kept)
    if (tree.fd >= 0)
      ::close(tree.fd);
  g_strfreev(envp);
  if (!start_error_.empty() && pid_ > 0) {
    wait_exit();
    exit_.join();
    pid_ = -1;
  }
}

bool TrayProcess::running() {
  // A zero wait only polls. pid_ is checked as well because wait_exit() also answers none when
  // nothing was started.
  return pid_ > 0 && !wait_exit(Duration(0));
}

std::optional<int> TrayProcess::wait_exit(Duration wait) {
  if (pid_ <= 0)
    return std::nullopt;
  return exit_.wait(wait);
}

int TrayProcess::stop(Duration grace) {
  if (pid_ <= 0)
    return -1;
  if (!wait_exit(Duration(0))) {
    ::kill(pid_, SIGTERM);
    if (!wait_exit(grace)) {
      ::kill(pid_, SIGKILL);
      wait_exit(kEndWait);
    }
  }
  return exit_.wait(Duration(0)).value_or(-1);
}

bool TrayProcess::wait_registered(Duration wait) {
  if (pid_ <= 0 || panel_ == nullptr)
    return false;
  const auto start = Clock::now();
  auto next_restart = start + kRestartEvery;
  while (Clock::now() < start + wait) {
    // Waits up to 50 ms, which also sets the pace of the loop; a program that has died ends it
    // early.
    if (panel_->wait_for_item(pid_, Duration(50)))
      return true;
    if (!running())
      return false;
    // Restarts fall due 2, 4, 6 seconds and so on after the start. The due time moves by a fixed
    // step, so a slow round does not shift the later ones.
    if (Clock::now() >= next_restart) {
      std::fprintf(stderr, "TrayProcess: the item of pid %d has not registered yet; restarting the watcher\n",
                   pid_);
      panel_->restart_watcher();
      next_restart += kRestartEvery;
    }
    // The fallback comes only after eight seconds, so a call with a shorter `wait` never gets to
    // it.
    if (Clock::now() >= start + kDiscoveryDelay && panel_->discover_item(pid_)) {
      std::fprintf(stderr, "TrayProcess: the item of pid %d did not register; taken from the bus\n", pid_);
      return true;
    }
  }
  return false;
}

std::string TrayProcess::std_out() const {
  // Reads the file afresh on each call, so it gives everything written so far, also while the
  // program runs.
  return read_file(out_path_).value_or("");
}
std::string TrayProcess::std_err() const {
  return read_file(err_path_).value_or("");
}

int TrayProcess::run_inside(const std::vector<std::string>& argv, std::string* out) const {
  if (!isolated_)
    return run(argv, out);
  std::vector<std::string> entered = {"nsenter", "--target", std::to_string(pid_), "--mount"};
  if (!is_root())
    entered.insert(entered.end(), {"--user", "--preserve-credentials"});
  entered.push_back("--");
  entered.insert(entered.end(), argv.begin(), argv.end());
  return run(entered, out);
}

std::string TrayProcess::mount_table() const {
  // The mounts as that process sees them, including the binds made in start(); empty once the
  // process is gone.
  return read_file("/proc/" + std::to_string(pid_) + "/mounts").value_or("");
}

} // namespace quorvin::test
