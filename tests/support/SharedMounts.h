// Mount points whose later mounts and unmounts reach the mount namespaces
// copied from this one (TrayProcess runs the tray in such a copy when root).
// A copy holds on to every mount it was made with: without this, a device
// unmounted here stays mounted there, and its file system cannot be mounted
// again with other options until the copy ends.
#pragma once

#include <string>
#include <vector>

namespace quorvin::test {

// Makes each directory a shared mount point (a bind mount onto itself when it
// is none yet), under a lock so that parallel tests never stack two; left in
// place, for directories of the machine such as /media. Empty, or why not.
std::string share_mount_points(const std::vector<std::string>& dirs);

// A directory of the test's own made a shared mount point for the object's
// life: what is mounted below it is unmounted in every later copy as well.
class SharedMountPoint {
public:
  explicit SharedMountPoint(const std::string& dir);
  ~SharedMountPoint();
  SharedMountPoint(const SharedMountPoint&) = delete;
  SharedMountPoint& operator=(const SharedMountPoint&) = delete;

  // Empty when the directory is a shared mount point, else why not.
  const std::string& error() const { return error_; }

private:
  std::string dir_;
  std::string error_;
};

} // namespace quorvin::test
