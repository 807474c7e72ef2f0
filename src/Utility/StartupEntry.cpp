/*
 * Installs and removes the two files that start a command at login. The constructor fixes names
 * and paths; create, create_startup_desktop_file and remove then look up the owner for each file
 * and walk from the home down through directory descriptors, so the final open or unlink acts in
 * the directory reached and does not resolve the whole path again. New files are opened
 * exclusively, which is why a delete comes before each write. Failures to write or unlink are
 * logged, not returned.
 */
#include "Utility/StartupEntry.h"

#include "Utility/FdWrite.h"
#include "Utility/Gettext.h"
#include "Utility/Logging.h"
#include "Utility/System.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace ombrix {

namespace {

// Relative to the home and without a leading slash, because DirChain opens the parts between
// slashes one by one.
constexpr const char* kConfigDir = ".config";
constexpr const char* kAutostartDir = ".config/autostart";

constexpr const char* kDesktopTemplate = "[Desktop Entry]\n"
                                         "Type=Application\n"
                                         "Exec={command}\n"
                                         "Hidden=false\n"
                                         "NoDisplay=false\n"
                                         "X-GNOME-Autostart-enabled=true\n"
                                         "Name[en_IN]=Velnor Notification\n"
                                         "Name=Velnor Notification\n"
                                         "Comment[en_IN]=Velnor Notification\n"
                                         "Comment=Velnor Notification\n";

// An id left at -1 tells fchown to leave that id as it is, which covers a user or group that was
// not found.
struct Owner {
  uid_t uid = static_cast<uid_t>(-1);
  gid_t gid = static_cast<gid_t>(-1);
};

// The user, and the group of the same name (the user's own group where no
// group has that name, as on systems that call it differently).
Owner owner_of(const std::string& user_name) {
  Owner owner;
  std::vector<char> buffer(16384);
  passwd user{};
  passwd* found_user = nullptr;
  // An unknown name also answers 0, with a null result, so both are tested.
  if (::getpwnam_r(user_name.c_str(), &user, buffer.data(), buffer.size(), &found_user) == 0 && found_user) {
    owner.uid = user.pw_uid;
    owner.gid = user.pw_gid;
  }
  group same_name{};
  group* found_group = nullptr;
  // Overrides the primary group: with primary group 100 and a same-named group 1000, the gid
  // becomes 1000.
  if (::getgrnam_r(user_name.c_str(), &same_name, buffer.data(), buffer.size(), &found_group) == 0 &&
      found_group)
    owner.gid = same_name.gr_gid;
  return owner;
}

void log_failure(const char* summary, const std::string& path) {
  logging::log_error(std::string(std::strerror(errno)) + ": " + path);
  logging::log_error(std::string(summary) + ": " + path);
}

// Directory descriptors from the home down, closed at the end.
class DirChain {
public:
  DirChain(const std::string& home, const std::string& subdir, bool follow_links, const Owner& owner,
           bool create)
      : path_(home), no_follow_(follow_links ? 0 : O_NOFOLLOW), owner_(owner), create_(create) {
    // The home itself may be reached through a link; no_follow_ applies to the parts below it.
    fd_ = ::open(home.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    size_t start = 0;
    // ".config/autostart" gives ".config" (0 to 7), then "autostart" (8 to 17), and start 18 ends
    // the loop. A failed step leaves fd_ at -1 and ends it early.
    while (fd_ >= 0 && start < subdir.size()) {
      const size_t end = std::min(subdir.find('/', start), subdir.size());
      descend(subdir.substr(start, end - start));
      start = end + 1;
    }
  }
  ~DirChain() {
    if (fd_ >= 0)
      ::close(fd_);
  }
  DirChain(const DirChain&) = delete;
  DirChain& operator=(const DirChain&) = delete;

  int fd() const { return fd_; }
  // The directory reached, or the one that could not be opened.
  const std::string& path() const { return path_; }

private:
  // Into the subdirectory `part`, made (and handed to the user) when missing.
  void descend(const std::string& part) {
    // Extended before the open, so that after a failure path() names the directory that failed.
    path_ += "/" + part;
    int next = ::openat(fd_, part.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | no_follow_);
    if (next < 0 && errno == ENOENT && create_ && ::mkdirat(fd_, part.c_str(), 0777) == 0) {
      // O_NOFOLLOW even where links are followed: a directory just made is no link, so a link
      // found here has taken its place.
      next = ::openat(fd_, part.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
      if (next >= 0 && ::fchown(next, owner_.uid, owner_.gid) != 0) {
        // Not ours to hand over (no root); the directory is still usable.
      }
    }
    // close may change errno, which log_failure reads after the walk.
    const int saved_errno = errno;
    ::close(fd_);
    fd_ = next;
    errno = saved_errno;
  }

  int fd_ = -1;
  std::string path_;
  int no_follow_;
  Owner owner_;
  bool create_;
};

// Writing as root for somebody else: links in their home are theirs to aim.
bool follow_links_for(const Owner& owner) {
  // For an unknown user the uid is -1, so root follows no links then either.
  return ::geteuid() != 0 || owner.uid == 0;
}

} // namespace

StartupEntry::StartupEntry(const std::string& user_name, const std::string& app_name,
                           const std::string& entry_name, int delay, const std::string& home)
    : delay_seconds_(delay), user_name_(user_name),
      user_home_(home.empty() ? system::get_user_home(user_name) : home), app_name_(app_name),
      entry_name_(entry_name) {
  // Set in the body, because both paths are declared before the members they are built from, and
  // initializers run in declaration order. User "ann", app "app" and entry "tray" give
  // "/home/ann/.config/app_tray.sh".
  script_path_ = user_home_ + "/" + kConfigDir + "/" + file_name(".sh");
  desktop_path_ = user_home_ + "/" + kAutostartDir + "/" + file_name(".desktop");
}

std::string StartupEntry::file_name(const char* extension) const {
  return app_name_ + "_" + entry_name_ + extension;
}

std::string StartupEntry::script_text(const std::string& command) const {
  return "sleep " + std::to_string(delay_seconds_) + "s\n" + command + " \n";
}

std::string StartupEntry::desktop_text() const {
  std::string text = kDesktopTemplate;
  const std::string placeholder = "{command}";
  // Going through sh, the script needs no execute permission, and write_owned gives it none.
  text.replace(text.find(placeholder), placeholder.size(), "sh \"" + script_path_ + "\"");
  return text;
}

void StartupEntry::create(const std::string& command) {
  delete_file(kConfigDir, file_name(".sh"));
  write_owned(kConfigDir, file_name(".sh"), script_text(command));
  create_startup_desktop_file();
}

void StartupEntry::create_startup_desktop_file() {
  delete_file(kAutostartDir, file_name(".desktop"));
  write_owned(kAutostartDir, file_name(".desktop"), desktop_text());
}

void StartupEntry::remove() {
  delete_file(kConfigDir, file_name(".sh"));
  delete_file(kAutostartDir, file_name(".desktop"));
}

void StartupEntry::delete_file(const std::string& subdir, const std::string& name) const {
  const Owner owner = owner_of(user_name_);
  DirChain dir(user_home_, subdir, follow_links_for(owner), owner, false);
  if (dir.fd() < 0)
    return;
  // Removes a link itself, not its target; a file already absent is no failure.
  if (::unlinkat(dir.fd(), name.c_str(), 0) != 0 && errno != ENOENT)
    log_failure(_("Failed to delete file"), dir.path() + "/" + name);
}

// Created new (never through a link), then handed to the user.
void StartupEntry::write_owned(const std::string& subdir, const std::string& name,
                               const std::string& text) const {
  const Owner owner = owner_of(user_name_);
  DirChain dir(user_home_, subdir, follow_links_for(owner), owner, true);
  if (dir.fd() < 0) {
    log_failure(_("Failed to write file"), dir.path());
    return;
  }
  const std::string path = dir.path() + "/" + name;
  const int fd = ::openat(dir.fd(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) {
    log_failure(_("Failed to write file"), path);
    return;
  }
  if (!file_system::fd_write_all(fd, text))
    log_failure(_("Failed to write file"), path);
  // Works on the descriptor, so it reaches the file just created even if its name now leads
  // elsewhere.
  if (::fchown(fd, owner.uid, owner.gid) != 0) {
    // Handing over needs root; a user's own entry is theirs already.
  }
  ::close(fd);
}

} // namespace ombrix
