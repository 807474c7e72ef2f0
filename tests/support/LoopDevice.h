// A real loop device over a sparse file, with a real file system and label,
// for tests that enumerate and act on block devices. Everything it set up is
// taken down again when the object goes: mounts, the loop device, the file.
//
// The kernel hands a loop number that another test has just freed to the
// next one that asks, and udev and udisksd describe it as the earlier device
// until they have taken the change in: a new device is given out only once
// udev's record is its own, and a test that acts through udisks, or wrote
// to the device, waits for that too.
#pragma once

#include "support/DeviceViews.h"
#include "support/TestBed.h"

#include <memory>
#include <string>
#include <vector>

namespace quorvin::test {

class ScratchDir;

class LoopDevice {
public:
  struct Options {
    int size_mb = 16;
    std::string fs_type = "ext4"; // "" for no file system; "gpt" for a two-partition table
    std::string label;            // passed to mkfs as one argument, hostile or not
    std::string image;            // an image file to attach as it is (kept afterwards); size and
                                  // file system are then the image's own
  };

  // None (with `why` filled) when the machine cannot make one, or when
  // udev's record has not become this device's within the bound.
  static std::unique_ptr<LoopDevice> create(const Options& options, std::string* why = nullptr);
  ~LoopDevice();
  LoopDevice(const LoopDevice&) = delete;
  LoopDevice& operator=(const LoopDevice&) = delete;

  const std::string& path() const { return device_; } // /dev/loopN
  std::string name() const;                           // loopN
  const std::string& backing_file() const { return file_; }
  // The device and its partitions.
  std::vector<std::string> devices() const;
  // Announces the device and its partitions to udev again and waits until
  // udev's records of them describe what they hold now (wait_for_udev_view);
  // a test that wrote to them (mkswap, luksFormat) calls it before anything
  // reads them. Empty when they do, else what is out of date.
  std::string wait_for_udev(int timeout_ms = kDeviceViewWaitMs) const;
  // Waits until udisksd's objects of the device and its partitions describe
  // them as they are now, mount points included (wait_for_udisks_view).
  // Empty when they do, else what is out of date.
  std::string wait_for_udisks(int timeout_ms = kDeviceViewWaitMs) const;
  // Every line of /proc/mounts for this device or its partitions is unmounted
  // (lazily), whoever mounted it.
  void unmount_everywhere();

  // Partition devices (/dev/loopNp1 ...) made by `partx -a` for a "gpt" image.
  const std::vector<std::string>& partitions() const { return partitions_; }

  // Mounts the device (or a partition) at `dir` (created when missing).
  bool mount(const std::string& dir, const std::string& device = "");
  void unmount_all();

private:
  LoopDevice() = default;
  std::string file_;
  std::string device_;
  std::vector<std::string> partitions_;
  std::vector<std::string> mounts_;
  std::unique_ptr<ScratchDir> scratch_;
};

// Empty when root, udevd, the system bus, loop devices, udisksd and
// udisksctl are all there, as acting on real devices through udisks needs;
// else the first that is missing. A udisksd that is there but behind is no
// reason to skip: a test waits for its own devices and fails when they
// never come (LoopDevice::wait_for_udisks).
std::string missing_udisks();

#define QUORVIN_REQUIRE_UDISKS() QUORVIN_SKIP_UNLESS(::quorvin::test::missing_udisks())

// An iso9660 image of a small file tree at `path` (genisoimage, else
// xorriso); false when neither could make it.
bool make_iso_image(const std::string& path, const std::string& volume_id);

// While it lives, no other test of this project takes a free loop number
// (one lock file for the machine, held by LoopDevice::create around
// losetup -f). A test holds one around an action that has udisksd attach an
// image: udisksd gives up when another process takes the free number it
// was about to use ("Device or resource busy"), where losetup tries the
// next one.
class LoopNumbersLock {
public:
  LoopNumbersLock();
  ~LoopNumbersLock();
  LoopNumbersLock(const LoopNumbersLock&) = delete;
  LoopNumbersLock& operator=(const LoopNumbersLock&) = delete;

  // Empty when held, else why not (another holder for a whole minute).
  const std::string& error() const { return error_; }

private:
  int fd_ = -1;
  std::string error_;
};

// The loop devices attached over an image file by anyone (udisks, say),
// unmounted and detached when the object goes.
class ImageLoops {
public:
  explicit ImageLoops(std::string image) : image_(std::move(image)) {}
  ~ImageLoops();
  ImageLoops(const ImageLoops&) = delete;
  ImageLoops& operator=(const ImageLoops&) = delete;

  // /dev/loopN of each, in losetup's order.
  std::vector<std::string> devices() const;
  // Whether the kernel attached that one read-only.
  static bool read_only(const std::string& device);

private:
  std::string image_;
};

// Where the kernel has `device` mounted: the mount points of its lines in
// /proc/mounts, decoded, in the file's order.
std::vector<std::string> kernel_mount_points(const std::string& device);

} // namespace quorvin::test
