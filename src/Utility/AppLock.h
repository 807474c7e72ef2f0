// The single-instance lock of either program: one file "lock" in a directory
// named after the program under the system's lock directory, holding
// "<pid>;<message>" of the process that holds it.
//
// A start first ends an earlier instance of the same program that the file
// names, then takes the lock, so a second start replaces the running one.
// The file is only ever opened inside a directory that nobody but this user
// or root can change, never through a link, and it is held with flock for as
// long as the object lives, so two starts at the same moment cannot both
// take it.
#pragma once

#include <string>

namespace ombrix {

class AppLock {
public:
  static constexpr const char* kDefaultLockRoot = "/var/run/lock";

  // Touches no file. `lock_root` replaces the system's lock directory (tests).
  explicit AppLock(const std::string& app_name, const std::string& lock_root = kDefaultLockRoot);
  // Lets go of the flock; the file stays (remove() deletes it).
  ~AppLock();
  AppLock(const AppLock&) = delete;
  AppLock& operator=(const AppLock&) = delete;

  // Ends (SIGKILL, with its direct children) the process the lock file names
  // when it runs this program's executable under this user, and waits a
  // little until it is gone. Any other process is left alone.
  void kill_existing_process();

  // Takes the lock: true when the lock file now names this process; false
  // when another running process holds it or the lock cannot be used.
  bool create(const std::string& message);

  // Writes "<pid>;<message>" of this process as the whole file.
  void write_lock_file(const std::string& message);

  // Deletes the lock file when this object holds it or nobody does.
  void remove();

  const std::string& lock_dir() const { return lock_dir_; }
  const std::string& lock_file() const { return lock_file_; }
  // The message part of the file that create() found, if any.
  const std::string& lock_message() const { return lock_message_; }
  bool holds_lock() const { return fd_ >= 0 && locked_; }

private:
  bool lock_dir_is_safe() const;
  bool prepare_lock_dir() const;
  int open_lock_file(bool& created) const;
  void release();

  std::string lock_dir_;
  std::string lock_file_;
  std::string lock_message_;
  int fd_ = -1;
  bool locked_ = false;
};

} // namespace ombrix
