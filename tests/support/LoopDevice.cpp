/*
 * Builds loop devices over image files, waits until udev describes them, and takes them down
 * again, all by running the system's own tools. LoopDevice::create() prepares the image, attaches
 * it under the machine-wide LoopNumbersLock, adds partitions for "gpt" and returns the object once
 * udev has caught up. A failure on the way destroys the half-built object, and its destructor
 * undoes what the fields have recorded so far. ImageLoops does a similar teardown for devices that
 * others attached, and both find mounts through kernel_mount_points().
 */
#include "support/LoopDevice.h"

#include "support/Observe.h"
#include "support/TestBed.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace quorvin::test {

namespace {

// The force options keep mkfs from stopping at a target that is a plain file or already holds
// something. For "xfs" with the label "data" the result is mkfs.xfs -f -q -L data and the target.
std::vector<std::string> mkfs_command(const std::string& fs_type, const std::string& label,
                                      const std::string& target) {
  std::vector<std::string> argv{"mkfs." + fs_type};
  if (fs_type == "ext4" || fs_type == "ext3" || fs_type == "ext2")
    argv.insert(argv.end(), {"-q", "-F"});
  if (fs_type == "xfs" || fs_type == "btrfs")
    argv.push_back("-f");
  if (fs_type == "xfs")
    argv.push_back("-q");
  if (!label.empty())
    argv.insert(argv.end(), {"-L", label});
  argv.push_back(target);
  return argv;
}

// Cuts blanks and line feeds from the end only, so losetup's "/dev/loop3\n" becomes "/dev/loop3".
std::string trim(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
    text.pop_back();
  return text;
}

} // namespace

std::unique_ptr<LoopDevice> LoopDevice::create(const Options& options, std::string* why) {
  auto fail = [why](const std::string& reason) {
    if (why != nullptr)
      *why = reason;
    return std::unique_ptr<LoopDevice>();
  };
  if (std::string missing = missing_loop_devices(); !missing.empty())
    return fail(missing);

  std::unique_ptr<LoopDevice> loop(new LoopDevice());
  loop->scratch_ = std::make_unique<ScratchDir>("quorvin-loop");
  // Only an image made here lies in the scratch directory; a caller's image is attached from its
  // own path and so outlives the object.
  loop->file_ = options.image.empty() ? *loop->scratch_ / "disk.img" : options.image;
  if (options.image.empty() &&
      run({"truncate", "-s", std::to_string(options.size_mb) + "M", loop->file_}) != 0)
    return fail("truncate failed");

  std::string err;
  if (!options.image.empty()) {
    // Attached as it is.
  } else if (options.fs_type == "gpt") {
    // With size_mb 16 the script lines are ",8M,L" and ",,L": a Linux partition of 8 MiB, then one
    // that fills the rest.
    if (run({"sfdisk", "-q", loop->file_}, nullptr, &err,
            std::string("label: gpt\n,") + std::to_string(options.size_mb / 2) + "M,L\n,,L\n") != 0)
      return fail("sfdisk failed: " + err);
  } else if (!options.fs_type.empty()) {
    if (!have_command("mkfs." + options.fs_type))
      return fail("needs mkfs." + options.fs_type);
    if (run(mkfs_command(options.fs_type, options.label, loop->file_), nullptr, &err) != 0)
      return fail("mkfs failed: " + err);
  }

  std::string out;
  {
    // The inner block ends the lock right after losetup, so other tests do not wait through the
    // partitioning and the udev waits below.
    const LoopNumbersLock numbers;
    if (!numbers.error().empty())
      return fail(numbers.error());
    if (run({"losetup", "-f", "--show", loop->file_}, &out, &err) != 0)
      return fail("losetup failed: " + err);
  }
  // Set only after losetup succeeded: the destructor takes a non-empty device_ to mean that there
  // is a device to detach.
  loop->device_ = trim(out);

  // The device's own contents were written before it was attached, so udev
  // reads them for its arrival; a partition's file system is made once the
  // partition is there, and announced when made.
  if (options.fs_type == "gpt") {
    if (run({"partx", "-a", loop->device_}, nullptr, &err) != 0)
      return fail("partx failed: " + err);
    for (int n = 1; n <= 2; ++n) {
      // Recorded before mkfs runs, so that a failure there still makes the destructor remove the
      // partitions. "/dev/loop3" gives "/dev/loop3p1" and "/dev/loop3p2".
      loop->partitions_.push_back(loop->device_ + "p" + std::to_string(n));
      if (run(mkfs_command("ext4", options.label, loop->partitions_.back()), nullptr, &err) != 0)
        return fail("mkfs failed on " + loop->partitions_.back() + ": " + err);
    }
    if (const std::string refused = announce_to_udev(loop->partitions_); !refused.empty())
      return fail(refused);
  }
  if (const std::string lag = wait_for_udev_view(loop->devices()); !lag.empty())
    return fail(lag);
  return loop;
}

// The order matters: mounts keep the partitions busy, and the partitions go before the device that
// carries them. The scratch directory is a member, so it is destroyed after this body, once the
// detach has been asked for.
LoopDevice::~LoopDevice() {
  unmount_all();
  unmount_everywhere();
  if (!partitions_.empty())
    run({"partx", "-d", device_});
  if (!device_.empty())
    run({"losetup", "-d", device_});
}

std::vector<std::string> LoopDevice::devices() const {
  std::vector<std::string> all{device_};
  all.insert(all.end(), partitions_.begin(), partitions_.end());
  return all;
}

// A refused announcement is returned at once, without spending the timeout on the wait.
std::string LoopDevice::wait_for_udev(int timeout_ms) const {
  if (const std::string refused = announce_to_udev(devices()); !refused.empty())
    return refused;
  return wait_for_udev_view(devices(), timeout_ms);
}

std::string LoopDevice::wait_for_udisks(int timeout_ms) const {
  return wait_for_udisks_view(devices(), timeout_ms);
}

std::string LoopDevice::name() const {
  gchar* base = g_path_get_basename(device_.c_str());
  std::string text = base;
  g_free(base);
  return text;
}

bool LoopDevice::mount(const std::string& dir, const std::string& device) {
  g_mkdir_with_parents(dir.c_str(), 0755);
  if (run({"mount", device.empty() ? device_ : device, dir}) != 0)
    return false;
  // Only a mount that succeeded is recorded, so unmount_all() does not touch whatever else may be
  // mounted at a directory where this one failed.
  mounts_.push_back(dir);
  return true;
}

void LoopDevice::unmount_all() {
  // The newest goes first, because a later mount may lie inside an earlier one. With -l a mount
  // leaves the tree even while files on it are open.
  for (auto it = mounts_.rbegin(); it != mounts_.rend(); ++it)
    run({"umount", "-l", *it});
  mounts_.clear();
}

void LoopDevice::unmount_everywhere() {
  for (const std::string& device : devices())
    for (const std::string& dir : kernel_mount_points(device))
      run({"umount", "-l", dir});
}

std::string missing_udisks() {
  // The list is built in full before the loop starts, so every check runs each time; its order
  // decides which reason is reported.
  for (const std::string& missing : {missing_root(), missing_udevd(), missing_system_bus(),
                                     missing_loop_devices(), missing_udisksd(), missing_command("udisksctl")})
    if (!missing.empty())
      return missing;
  return "";
}

LoopNumbersLock::LoopNumbersLock() {
  // O_CLOEXEC matters here: a flock belongs to the open file, so a child program that inherited
  // the descriptor would keep the lock after this object closed it.
  fd_ = ::open("/run/quorvin-test-loop-numbers.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd_ < 0) {
    error_ = std::string("cannot open the loop numbers lock: ") + g_strerror(errno);
    return;
  }
  // Each holder takes one loop number (or udisksd one for it): a minute is
  // ample even on a loaded machine.
  if (!eventually([this] { return ::flock(fd_, LOCK_EX | LOCK_NB) == 0; }, 60000)) {
    error_ = "another test has held the loop numbers lock for a minute";
    ::close(fd_);
    // Tells the destructor that there is nothing left to close.
    fd_ = -1;
  }
}

LoopNumbersLock::~LoopNumbersLock() {
  // Closing the descriptor is what releases the lock; the file itself stays for the next holder.
  if (fd_ >= 0)
    ::close(fd_);
}

bool make_iso_image(const std::string& path, const std::string& volume_id) {
  ScratchDir tree{"quorvin-iso-tree"};
  write_file(tree / "readme.txt", "iso content\n");
  // xorriso is the fallback for a missing genisoimage, not for one that ran and failed. Its
  // mkisofs mode takes the same options.
  if (have_command("genisoimage"))
    return run({"genisoimage", "-quiet", "-V", volume_id, "-o", path, tree.path()}) == 0;
  return run({"xorriso", "-as", "mkisofs", "-quiet", "-V", volume_id, "-o", path, tree.path()}) == 0;
}

ImageLoops::~ImageLoops() {
  // losetup is asked now rather than at construction, so devices attached during the object's life
  // are found.
  for (const std::string& device : devices()) {
    for (const std::string& dir : kernel_mount_points(device))
      run({"umount", "-l", dir});
    run({"losetup", "-d", device});
  }
}

std::vector<std::string> ImageLoops::devices() const {
  std::string out;
  run({"losetup", "--noheadings", "--output", "NAME", "-j", image_}, &out);
  std::vector<std::string> found;
  gchar** lines = g_strsplit(out.c_str(), "\n", -1);
  // The output ends with a line feed, so the split leaves an empty last piece, which is skipped.
  for (gchar** line = lines; *line != nullptr; ++line)
    if (**line != '\0')
      found.emplace_back(*line);
  g_strfreev(lines);
  return found;
}

// For "/dev/loop3" this reads /sys/class/block/loop3/ro, which holds 1 or 0 and a line feed. A
// file that cannot be read gives false.
bool ImageLoops::read_only(const std::string& device) {
  gchar* kname = g_path_get_basename(device.c_str());
  const auto flag = read_file(std::string("/sys/class/block/") + kname + "/ro");
  g_free(kname);
  return flag && flag->starts_with("1");
}

std::vector<std::string> kernel_mount_points(const std::string& device) {
  std::vector<std::string> points;
  const std::string mounts = read_file("/proc/mounts").value_or("");
  gchar** lines = g_strsplit(mounts.c_str(), "\n", -1);
  for (gchar** line = lines; *line != nullptr; ++line) {
    // Three pieces are enough: device, mount point and the unsplit rest. The device has to match
    // as a whole, so "/dev/loop1" does not pick up lines of "/dev/loop10" or "/dev/loop1p1".
    gchar** fields = g_strsplit(*line, " ", 3);
    if (fields[0] != nullptr && fields[1] != nullptr && device == fields[0]) {
      // Blanks, tabs, line feeds and backslashes are written as octal escapes.
      gchar* dir = g_strcompress(fields[1]);
      points.emplace_back(dir);
      g_free(dir);
    }
    g_strfreev(fields);
  }
  g_strfreev(lines);
  return points;
}

} // namespace quorvin::test
