#include "support/LoopDevice.h"

#include "support/TestBed.h"

#include <glib.h>

namespace quorvin::test {

namespace {

std::vector<std::string> mkfs_command(const std::string& fs_type, const std::string& label,
                                      const std::string& target) {
  std::vector<std::string> argv{"mkfs." + fs_type};
  if (fs_type == "ext4" || fs_type == "ext3" || fs_type == "ext2") argv.insert(argv.end(), {"-q", "-F"});
  if (fs_type == "xfs" || fs_type == "btrfs") argv.push_back("-f");
  if (fs_type == "xfs") argv.push_back("-q");
  if (!label.empty()) argv.insert(argv.end(), {"-L", label});
  argv.push_back(target);
  return argv;
}

std::string trim(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

}  // namespace

std::unique_ptr<LoopDevice> LoopDevice::create(const Options& options, std::string* why) {
  auto fail = [why](const std::string& reason) {
    if (why != nullptr) *why = reason;
    return std::unique_ptr<LoopDevice>();
  };
  if (std::string missing = missing_loop_devices(); !missing.empty()) return fail(missing);

  std::unique_ptr<LoopDevice> loop(new LoopDevice());
  loop->scratch_ = std::make_unique<ScratchDir>("quorvin-loop");
  loop->file_ = *loop->scratch_ / "disk.img";
  if (run({"truncate", "-s", std::to_string(options.size_mb) + "M", loop->file_}) != 0)
    return fail("truncate failed");

  std::string err;
  if (options.fs_type == "gpt") {
    if (run({"sfdisk", "-q", loop->file_}, nullptr, &err, std::string("label: gpt\n,") +
                                                                std::to_string(options.size_mb / 2) + "M,L\n,,L\n") != 0)
      return fail("sfdisk failed: " + err);
  } else if (!options.fs_type.empty()) {
    if (!have_command("mkfs." + options.fs_type)) return fail("needs mkfs." + options.fs_type);
    if (run(mkfs_command(options.fs_type, options.label, loop->file_), nullptr, &err) != 0)
      return fail("mkfs failed: " + err);
  }

  std::string out;
  if (run({"losetup", "-f", "--show", loop->file_}, &out, &err) != 0) return fail("losetup failed: " + err);
  loop->device_ = trim(out);

  if (options.fs_type == "gpt") {
    if (run({"partx", "-a", loop->device_}, nullptr, &err) != 0) return fail("partx failed: " + err);
    for (int n = 1; n <= 2; ++n) loop->partitions_.push_back(loop->device_ + "p" + std::to_string(n));
    for (const std::string& part : loop->partitions_)
      run(mkfs_command("ext4", options.label, part));
  }
  udev_settle();
  return loop;
}

LoopDevice::~LoopDevice() {
  unmount_all();
  if (!partitions_.empty()) run({"partx", "-d", device_});
  if (!device_.empty()) run({"losetup", "-d", device_});
  udev_settle();
}

std::string LoopDevice::name() const {
  gchar* base = g_path_get_basename(device_.c_str());
  std::string text = base;
  g_free(base);
  return text;
}

bool LoopDevice::mount(const std::string& dir, const std::string& device) {
  g_mkdir_with_parents(dir.c_str(), 0755);
  if (run({"mount", device.empty() ? device_ : device, dir}) != 0) return false;
  mounts_.push_back(dir);
  return true;
}

void LoopDevice::unmount_all() {
  for (auto it = mounts_.rbegin(); it != mounts_.rend(); ++it) run({"umount", "-l", *it});
  mounts_.clear();
}

}  // namespace quorvin::test
