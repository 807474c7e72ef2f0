#include "support/SharedMounts.h"

#include "support/TestBed.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <sstream>

namespace quorvin::test {

namespace {

// The propagation fields of the mount at `dir` ("shared:3 master:1", "" for
// a private one), or none when `dir` is no mount point.
std::optional<std::string> propagation_of(const std::string& dir) {
  std::istringstream lines(read_file("/proc/self/mountinfo").value_or(""));
  std::optional<std::string> found;
  std::string line;
  while (std::getline(lines, line)) {
    // id parent major:minor root mount-point options [optional fields...] - type source options
    std::istringstream fields(line);
    std::string id, parent, device, root, mount_point, options, optional;
    fields >> id >> parent >> device >> root >> mount_point >> options;
    if (mount_point != dir)
      continue;
    found = ""; // the last mount at a point is the one seen there
    while (fields >> optional && optional != "-")
      *found += optional + " ";
  }
  return found;
}

// Binds `dir` onto itself unless it is a mount point already, then makes it
// shared. Empty, or why not.
std::string make_shared(const std::string& dir) {
  const std::optional<std::string> propagation = propagation_of(dir);
  if (propagation && propagation->find("shared:") != std::string::npos)
    return "";
  if ((!propagation && ::mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr) != 0) ||
      ::mount(nullptr, dir.c_str(), nullptr, MS_SHARED, nullptr) != 0)
    return "cannot make " + dir + " a shared mount point: " + std::strerror(errno);
  return "";
}

} // namespace

std::string share_mount_points(const std::vector<std::string>& dirs) {
  if (dirs.empty())
    return "";
  const int lock = ::open("/run/lock/quorvin-test-shared-mounts.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock < 0 || ::flock(lock, LOCK_EX) != 0)
    return std::string("cannot take the lock for shared mounts: ") + std::strerror(errno);
  std::string error;
  for (const std::string& dir : dirs)
    if ((error = make_shared(dir)) != "")
      break;
  ::close(lock);
  return error;
}

SharedMountPoint::SharedMountPoint(const std::string& dir) : dir_(dir) {
  if (propagation_of(dir_)) {
    error_ = dir_ + " is a mount point already";
    return;
  }
  error_ = make_shared(dir_);
}

SharedMountPoint::~SharedMountPoint() {
  // Lazily, in case a test left something mounted below it.
  if (error_.empty() && propagation_of(dir_))
    ::umount2(dir_.c_str(), MNT_DETACH);
}

} // namespace quorvin::test
