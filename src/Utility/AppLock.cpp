#include "Utility/AppLock.h"

#include "Utility/FdWrite.h"
#include "Utility/FileSystem.h"
#include "Utility/GLibOwned.h"
#include "Utility/Gettext.h"
#include "Utility/Logging.h"
#include "Utility/Misc.h"
#include "Utility/ProcessControl.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace ombrix {

using logging::log_error;
using logging::log_msg;
using misc::strip;

namespace {

constexpr const char* kLockFileName = "lock";
constexpr mode_t kLockDirMode = 0755;
constexpr mode_t kLockFileMode = 0644;
// A killed instance normally disappears within milliseconds; this bounds the
// wait for one that the kernel is slow to tear down.
constexpr int kGoneWaitSteps = 100;
constexpr gulong kGoneWaitStepMicros = 20000;
// Rounds of open, lock and re-check before giving up on a file that keeps
// being replaced under us.
constexpr int kOpenAttempts = 4;

struct LockContent {
  long pid = 0; // 0: names no process
  std::string message;
};

void log_errno(const std::string& path) {
  log_error(std::string(std::strerror(errno)) + ": " + path);
}

std::string read_all(int fd) {
  std::string text;
  char buffer[512];
  off_t offset = 0;
  for (;;) {
    const ssize_t n = ::pread(fd, buffer, sizeof buffer, offset);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      break;
    text.append(buffer, static_cast<size_t>(n));
    offset += n;
  }
  return text;
}

LockContent parse_lock(const std::string& text) {
  LockContent content;
  const size_t separator = text.find(';');
  const long pid = std::atol(strip(text.substr(0, separator)).c_str());
  content.pid = pid > 0 ? pid : 0;
  if (separator != std::string::npos) {
    const size_t next = text.find(';', separator + 1);
    content.message =
        strip(text.substr(separator + 1, next == std::string::npos ? next : next - separator - 1));
  }
  return content;
}

// The whole file becomes `text`.
bool replace_contents(int fd, const std::string& text) {
  return ::ftruncate(fd, 0) == 0 && ::lseek(fd, 0, SEEK_SET) == 0 && file_system::fd_write_all(fd, text);
}

// Threads of the process that have not gone yet, its main thread included.
size_t thread_count(long pid) {
  return file_system::dir_list_names("/proc/" + std::to_string(pid) + "/task").size();
}

// A zombie has ended: it holds no lock and runs nothing any more, it only
// waits for its parent to collect its status. The main thread of a process
// with other threads shows as a zombie as soon as it has gone itself, while
// the others still hold the process's files (and its lock): only a zombie
// without other threads has ended.
bool has_ended(long pid) {
  gchar* stat = nullptr;
  const std::string path = "/proc/" + std::to_string(pid) + "/stat";
  if (!g_file_get_contents(path.c_str(), &stat, nullptr, nullptr))
    return true;
  const glib::Block<gchar> held(stat);
  const char* after_name = std::strrchr(stat, ')');
  if (after_name == nullptr || after_name[1] == '\0')
    return true;
  return (after_name[2] == 'Z' || after_name[2] == 'X') && thread_count(pid) <= 1;
}

bool is_running(long pid) {
  return process_helper::process_is_running(pid) && !has_ended(pid);
}

std::optional<std::string> exe_of(const std::string& proc_dir) {
  gchar* target = g_file_read_link((proc_dir + "/exe").c_str(), nullptr);
  if (target == nullptr)
    return std::nullopt;
  return glib::take_string(target);
}

// An earlier instance: the same executable file as ours, run by our user.
bool is_same_program(long pid) {
  const std::string proc_dir = "/proc/" + std::to_string(pid);
  struct stat info {};
  if (::stat(proc_dir.c_str(), &info) != 0 || info.st_uid != ::geteuid())
    return false;
  const auto theirs = exe_of(proc_dir);
  const auto ours = exe_of("/proc/self");
  return theirs && ours && *theirs == *ours;
}

void wait_until_ended(long pid) {
  for (int step = 0; step < kGoneWaitSteps && !has_ended(pid); ++step)
    g_usleep(kGoneWaitStepMicros);
}

// The lock directory, opened without following a link, or -1.
class LockDir {
public:
  explicit LockDir(const std::string& path) : path_(path) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  }
  ~LockDir() {
    if (fd_ >= 0)
      ::close(fd_);
  }
  LockDir(const LockDir&) = delete;
  LockDir& operator=(const LockDir&) = delete;

  bool exists() const { return fd_ >= 0; }

  // Nobody but this user or root can add, replace or remove entries in it.
  bool is_safe() const {
    struct stat info {};
    if (fd_ < 0 || ::fstat(fd_, &info) != 0)
      return false;
    return S_ISDIR(info.st_mode) && (info.st_uid == ::geteuid() || info.st_uid == 0) &&
           (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
  }

  // It exists and is safe; one that exists but is not safe is reported.
  bool usable() const {
    if (!exists())
      return false;
    const bool safe = is_safe();
    if (!safe)
      report_unsafe();
    return safe;
  }

  void report_unsafe() const {
    log_error(std::string(_("Refusing to use an unsafe lock directory")) + ": " + path_);
  }

  int fd() const { return fd_; }

private:
  std::string path_;
  int fd_ = -1;
};

// The open file is still the one the lock file's name leads to: a holder
// that deleted it (at exit, or as stale) has not left us an orphan.
bool still_named(const LockDir& dir, int fd) {
  struct stat by_name {};
  struct stat by_fd {};
  return ::fstatat(dir.fd(), kLockFileName, &by_name, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat(fd, &by_fd) == 0 &&
         by_name.st_dev == by_fd.st_dev && by_name.st_ino == by_fd.st_ino;
}

// The lock file that is there, opened for reading only, never through a link.
int open_existing(const LockDir& dir) {
  return ::openat(dir.fd(), kLockFileName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
}

bool try_flock(int fd) {
  int rc;
  while ((rc = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
  }
  return rc == 0;
}

} // namespace

AppLock::AppLock(const std::string& app_name, const std::string& lock_root)
    : lock_dir_(lock_root + "/" + app_name), lock_file_(lock_dir_ + "/" + kLockFileName) {}

AppLock::~AppLock() {
  release();
}

void AppLock::release() {
  if (fd_ >= 0)
    ::close(fd_);
  fd_ = -1;
  locked_ = false;
}

bool AppLock::lock_dir_is_safe() const {
  LockDir dir(lock_dir_);
  if (dir.is_safe())
    return true;
  if (dir.exists() || errno == ELOOP || errno == ENOTDIR)
    dir.report_unsafe();
  return false;
}

bool AppLock::prepare_lock_dir() const {
  const std::string parent = lock_dir_.substr(0, lock_dir_.rfind('/'));
  if (!parent.empty())
    g_mkdir_with_parents(parent.c_str(), kLockDirMode);
  // Made here with its mode set exactly, whatever the umask: a group-writable
  // directory would be refused afterwards.
  if (::mkdir(lock_dir_.c_str(), kLockDirMode) == 0)
    ::chmod(lock_dir_.c_str(), kLockDirMode);
  else if (errno != EEXIST)
    log_errno(lock_dir_);
  return lock_dir_is_safe();
}

// Opens (creating when absent) the lock file inside the checked directory,
// never through a link and only when it is a plain file.
int AppLock::open_lock_file(bool& created) const {
  LockDir dir(lock_dir_);
  if (!dir.is_safe())
    return -1;
  for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
    int fd =
        ::openat(dir.fd(), kLockFileName, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kLockFileMode);
    created = fd >= 0;
    if (fd < 0 && errno == EEXIST)
      fd = ::openat(dir.fd(), kLockFileName, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT)
      continue;
    if (fd < 0) {
      log_errno(lock_file_);
      return -1;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
      ::close(fd);
      log_error(std::string(_("Refusing to use an unsafe lock file")) + ": " + lock_file_);
      return -1;
    }
    if (created)
      ::fchmod(fd, kLockFileMode);
    return fd;
  }
  return -1;
}

void AppLock::kill_existing_process() {
  LockDir dir(lock_dir_);
  const int fd = dir.usable() ? open_existing(dir) : -1;
  if (fd < 0)
    return;
  struct stat info {};
  const bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  const long pid = regular ? parse_lock(read_all(fd)).pid : 0;
  ::close(fd);
  // Id 1 is never ours to end, and an id below it would address a group.
  if (pid <= 1 || pid == ::getpid() || !is_running(pid) || !is_same_program(pid))
    return;
  process_helper::process_kill(static_cast<int>(pid), true);
  wait_until_ended(pid);
}

bool AppLock::create(const std::string& message) {
  if (!prepare_lock_dir())
    return false;
  for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
    bool created = false;
    const int fd = open_lock_file(created);
    if (fd < 0)
      return false;
    const bool locked = try_flock(fd);
    const LockContent content = parse_lock(read_all(fd));
    if (!locked || !created)
      lock_message_ = content.message;
    if (!locked || (content.pid > 0 && is_running(content.pid))) {
      log_msg(std::string(_("Another instance of this application is running")) +
              " (PID=" + std::to_string(content.pid) + ")");
      ::close(fd);
      return false;
    }
    LockDir dir(lock_dir_);
    if (!still_named(dir, fd)) {
      ::close(fd);
      continue;
    }
    if (!created) {
      log_msg(_("[Warning] Deleted invalid lock"));
      // Deleted while we hold it, so whoever opened the old file finds it
      // no longer named and starts over with the new one.
      const bool deleted = ::unlinkat(dir.fd(), kLockFileName, 0) == 0;
      if (!deleted)
        log_errno(lock_file_);
      ::close(fd);
      if (!deleted)
        return false;
      continue;
    }
    release();
    fd_ = fd;
    locked_ = true;
    write_lock_file(message);
    return true;
  }
  return false;
}

void AppLock::write_lock_file(const std::string& message) {
  const std::string text = std::to_string(static_cast<long>(::getpid())) + ";" + message;
  bool created = false;
  const int fd = fd_ >= 0 ? fd_ : open_lock_file(created);
  if (fd < 0)
    return;
  if (!replace_contents(fd, text)) {
    log_errno(lock_file_);
    log_error(std::string(_("Failed to write file")) + ": " + lock_file_);
  }
  if (fd != fd_)
    ::close(fd);
}

void AppLock::remove() {
  LockDir dir(lock_dir_);
  if (!dir.usable())
    return;
  int fd = holds_lock() ? fd_ : open_existing(dir);
  // A file that another running instance holds is its lock, not ours to delete.
  const bool ours = fd >= 0 && (fd == fd_ || try_flock(fd)) && still_named(dir, fd);
  if (ours && ::unlinkat(dir.fd(), kLockFileName, 0) != 0)
    log_errno(lock_file_);
  if (fd >= 0 && fd != fd_)
    ::close(fd);
  release();
}

} // namespace ombrix
