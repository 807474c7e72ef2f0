// A real loop device over a sparse file, with a real file system and label,
// for tests that enumerate and act on block devices. Everything it set up is
// taken down again when the object goes: mounts, the loop device, the file.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace quorvin::test {

class ScratchDir;

class LoopDevice {
 public:
  struct Options {
    int size_mb = 16;
    std::string fs_type = "ext4";  // "" for no file system; "gpt" for a two-partition table
    std::string label;             // passed to mkfs as one argument, hostile or not
    std::string image;             // an image file to attach as it is (kept afterwards); size and
                                   // file system are then the image's own
  };

  // None (with `why` filled) when the machine cannot make one.
  static std::unique_ptr<LoopDevice> create(const Options& options, std::string* why = nullptr);
  ~LoopDevice();
  LoopDevice(const LoopDevice&) = delete;
  LoopDevice& operator=(const LoopDevice&) = delete;

  const std::string& path() const { return device_; }  // /dev/loopN
  std::string name() const;                            // loopN
  const std::string& backing_file() const { return file_; }
  // Waits (bounded) until udisksd has the device and its partitions, each
  // with the type of its contents probed; udisksd follows udev on its own
  // time, so udisksctl may not find a device that udev has settled yet.
  bool wait_for_udisks(int timeout_ms = 20000) const;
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
  bool has_contents_ = false; // a file system or an image (a table, for "gpt")
  std::vector<std::string> partitions_;
  std::vector<std::string> mounts_;
  std::unique_ptr<ScratchDir> scratch_;
};

// Where the kernel has `device` mounted: the mount points of its lines in
// /proc/mounts, decoded, in the file's order.
std::vector<std::string> kernel_mount_points(const std::string& device);

}  // namespace quorvin::test
