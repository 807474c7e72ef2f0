#include "support/LoopDevice.h"

#include "support/Observe.h"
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
  loop->has_contents_ = !options.image.empty() || !options.fs_type.empty();
  loop->file_ = options.image.empty() ? *loop->scratch_ / "disk.img" : options.image;
  if (options.image.empty() && run({"truncate", "-s", std::to_string(options.size_mb) + "M", loop->file_}) != 0)
    return fail("truncate failed");

  std::string err;
  if (!options.image.empty()) {
    // Attached as it is.
  } else if (options.fs_type == "gpt") {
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
  unmount_everywhere();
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

bool LoopDevice::wait_for_udisks(int timeout_ms) const {
  // A partition table is not a type udisksd names; the partitions' file systems are.
  auto probed = [this](const std::string& device) {
    gchar* kname = g_path_get_basename(device.c_str());
    const std::string object = std::string("/org/freedesktop/UDisks2/block_devices/") + kname;
    g_free(kname);
    std::string out;
    if (run({"gdbus", "call", "--system", "--dest", "org.freedesktop.UDisks2", "--object-path", object, "--method",
             "org.freedesktop.DBus.Properties.Get", "org.freedesktop.UDisks2.Block", "IdType"},
            &out) != 0)
      return false;
    const bool typed = device != device_ || (partitions_.empty() && has_contents_);
    return !typed || out.find("<''>") == std::string::npos;
  };
  return eventually(
      [&] {
        if (!probed(device_)) return false;
        for (const std::string& part : partitions_)
          if (!probed(part)) return false;
        return true;
      },
      timeout_ms);
}

void LoopDevice::unmount_everywhere() {
  std::vector<std::string> devices = partitions_;
  devices.push_back(device_);
  for (const std::string& device : devices)
    for (const std::string& dir : kernel_mount_points(device)) run({"umount", "-l", dir});
  udev_settle();
}

std::vector<std::string> kernel_mount_points(const std::string& device) {
  std::vector<std::string> points;
  const std::string mounts = read_file("/proc/mounts").value_or("");
  gchar** lines = g_strsplit(mounts.c_str(), "\n", -1);
  for (gchar** line = lines; *line != nullptr; ++line) {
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

}  // namespace quorvin::test
