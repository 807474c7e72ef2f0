/*
 * Makes block devices for tests by running system tools: a sparse file is formatted, attached with
 * losetup and, if it holds a partition table, split by partx; the destructor undoes this from the
 * top down. Since udisksd catches up in its own time, its D-Bus answers are polled until they
 * match sysfs and the expected contents. The functions that return a reason let tests skip where
 * this machinery is absent or slow. Mounts are looked up in /proc/mounts, so those made by other
 * programs are found too.
 */
#include "support/LoopDevice.h"

#include "support/Observe.h"
#include "support/TestBed.h"

#include <gio/gio.h>
#include <glib.h>

namespace quorvin::test {

namespace {

std::vector<std::string> mkfs_command(const std::string& fs_type, const std::string& label,
                                      const std::string& target) {
  std::vector<std::string> argv{"mkfs." + fs_type};
  // With -F the ext tools accept a regular file, which the target still is when a whole disk image
  // is formatted.
  if (fs_type == "ext4" || fs_type == "ext3" || fs_type == "ext2")
    argv.insert(argv.end(), {"-q", "-F"});
  // Without -f these two refuse a target on which they find an existing file system.
  if (fs_type == "xfs" || fs_type == "btrfs")
    argv.push_back("-f");
  if (fs_type == "xfs")
    argv.push_back("-q");
  if (!label.empty())
    argv.insert(argv.end(), {"-L", label});
  argv.push_back(target);
  return argv;
}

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

  // Each resource is recorded in loop once it exists, so an early return lets the destructor take
  // down just what was made. After a failed partx, for example, device_ is detached while
  // partitions_ is still empty.
  std::unique_ptr<LoopDevice> loop(new LoopDevice());
  loop->scratch_ = std::make_unique<ScratchDir>("quorvin-loop");
  loop->has_contents_ = !options.image.empty() || !options.fs_type.empty();
  // An attached image brings its own label, so this stays empty and wait_for_udisks compares none.
  loop->label_ = options.image.empty() ? options.label : "";
  loop->file_ = options.image.empty() ? *loop->scratch_ / "disk.img" : options.image;
  if (options.image.empty() &&
      run({"truncate", "-s", std::to_string(options.size_mb) + "M", loop->file_}) != 0)
    return fail("truncate failed");

  std::string err;
  if (!options.image.empty()) {
    // Attached as it is.
  } else if (options.fs_type == "gpt") {
    // The script asks for two partitions: with size_mb 16 the first gets 8M and the second the
    // rest.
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
  // Finding a free device and attaching to it happen in one command, and --show reports which one
  // it was.
  if (run({"losetup", "-f", "--show", loop->file_}, &out, &err) != 0)
    return fail("losetup failed: " + err);
  loop->device_ = trim(out);

  if (options.fs_type == "gpt") {
    if (run({"partx", "-a", loop->device_}, nullptr, &err) != 0)
      return fail("partx failed: " + err);
    for (int n = 1; n <= 2; ++n)
      loop->partitions_.push_back(loop->device_ + "p" + std::to_string(n));
    // udev watches a partition for writes only once it has handled its
    // arrival, and a file system made before then would stay unseen: the
    // partitions are made after that, and announced once more when made.
    udev_settle();
    std::vector<std::string> trigger = {"udevadm", "trigger", "--action=change"};
    for (const std::string& part : loop->partitions_) {
      run(mkfs_command("ext4", options.label, part));
      trigger.push_back(part);
    }
    run(trigger);
  }
  udev_settle();
  return loop;
}

// Mounts go first, then partitions, then the loop device under them. The scratch directory is a
// member and goes after this body, so the backing file outlives the device's detaching.
LoopDevice::~LoopDevice() {
  unmount_all();
  unmount_everywhere();
  if (!partitions_.empty())
    run({"partx", "-d", device_});
  if (!device_.empty())
    run({"losetup", "-d", device_});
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
  if (run({"mount", device.empty() ? device_ : device, dir}) != 0)
    return false;
  // Recorded only after success, so unmount_all does not try a directory that was never mounted.
  mounts_.push_back(dir);
  return true;
}

void LoopDevice::unmount_all() {
  // Newest first, so a mount made inside another comes off before the one that holds it.
  for (auto it = mounts_.rbegin(); it != mounts_.rend(); ++it)
    run({"umount", "-l", *it});
  mounts_.clear();
}

namespace {

// A property of udisksd's block device object for `device`, or none.
GVariant* udisks_block_property(GDBusConnection* bus, const std::string& device, const char* name) {
  gchar* kname = g_path_get_basename(device.c_str());
  // The object is named after the last part of the device path, so /dev/loop3 becomes
  // block_devices/loop3.
  const std::string object = std::string("/org/freedesktop/UDisks2/block_devices/") + kname;
  g_free(kname);
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.UDisks2", object.c_str(), "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", "org.freedesktop.UDisks2.Block", name), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (reply == nullptr)
    return nullptr;
  // Unpacking "v" yields a reference of its own, which outlives reply and which the caller must
  // release.
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  g_variant_unref(reply);
  return value;
}

std::string udisks_text(GDBusConnection* bus, const std::string& device, const char* name) {
  GVariant* value = udisks_block_property(bus, device, name);
  if (value == nullptr)
    return "";
  std::string text =
      g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) ? g_variant_get_string(value, nullptr) : "";
  g_variant_unref(value);
  return text;
}

int64_t udisks_size(GDBusConnection* bus, const std::string& device) {
  GVariant* value = udisks_block_property(bus, device, "Size");
  if (value == nullptr)
    return -1;
  const int64_t size = g_variant_is_of_type(value, G_VARIANT_TYPE_UINT64) ? g_variant_get_uint64(value) : -1;
  g_variant_unref(value);
  return size;
}

int64_t kernel_size(const std::string& device) {
  gchar* kname = g_path_get_basename(device.c_str());
  const auto sectors = read_file(std::string("/sys/class/block/") + kname + "/size");
  g_free(kname);
  // sysfs counts sectors of 512 bytes whatever the device's block size: 32768 sectors are 16777216
  // bytes, or 16M. The -2 for an unreadable size differs from the -1 of udisks_size, so two failed
  // lookups do not pass for a match.
  return sectors ? g_ascii_strtoll(sectors->c_str(), nullptr, 10) * 512 : -2;
}

} // namespace

bool LoopDevice::wait_for_udisks(int timeout_ms) const {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr);
  if (bus == nullptr)
    return false;
  // udisksd may still answer for an earlier device of the same number, so
  // its size, contents and label must be this device's. A partition table
  // is not a type udisksd names; the partitions' file systems are.
  auto current = [&](const std::string& device) {
    if (udisks_size(bus, device) != kernel_size(device))
      return false;
    // Partitions must show a file system type. The whole device must too, unless it is partitioned
    // or was made blank; then matching sizes are enough.
    const bool typed = device != device_ || (partitions_.empty() && has_contents_);
    if (typed && udisks_text(bus, device, "IdType").empty())
      return false;
    return !typed || label_.empty() || udisks_text(bus, device, "IdLabel") == label_;
  };
  const bool seen = eventually(
      [&] {
        if (!current(device_))
          return false;
        for (const std::string& part : partitions_)
          if (!current(part))
            return false;
        return true;
      },
      timeout_ms);
  g_object_unref(bus);
  return seen;
}

void LoopDevice::unmount_everywhere() {
  // Works on a copy, partitions first, so adding the whole device leaves partitions_ as it was.
  std::vector<std::string> devices = partitions_;
  devices.push_back(device_);
  for (const std::string& device : devices)
    for (const std::string& dir : kernel_mount_points(device))
      run({"umount", "-l", dir});
  udev_settle();
}

std::string missing_udisks() {
  // The list is built in full before the loop starts, so every check runs; their order decides
  // which reason is reported when several apply.
  for (const std::string& missing : {missing_root(), missing_udevd(), missing_system_bus(),
                                     missing_loop_devices(), missing_command("udisksctl")})
    if (!missing.empty())
      return missing;
  return "";
}

std::string missing_current_udisks() {
  // Worked out on the first call and kept, so later calls return the same answer even if udisksd
  // has since caught up or fallen behind. The probe device is taken down before that first call
  // returns.
  static const std::string reason = [] {
    if (const std::string missing = missing_udisks(); !missing.empty())
      return missing;
    std::string why;
    // A label of its own, so that udisksd's answer for an earlier device of
    // the same number cannot pass for this one.
    auto probe =
        LoopDevice::create({.label = "probe" + std::to_string(g_random_int_range(0, 1000000))}, &why);
    if (!probe)
      return why;
    if (!probe->wait_for_udisks(30000))
      return "udisksd lags behind udev: it has not seen " + probe->path() + " with its file system in 30 s";
    return std::string();
  }();
  return reason;
}

bool make_iso_image(const std::string& path, const std::string& volume_id) {
  ScratchDir tree{"quorvin-iso-tree"};
  write_file(tree / "readme.txt", "iso content\n");
  if (have_command("genisoimage"))
    return run({"genisoimage", "-quiet", "-V", volume_id, "-o", path, tree.path()}) == 0;
  // In this mode xorriso takes the options of mkisofs, so both commands get the same arguments.
  return run({"xorriso", "-as", "mkisofs", "-quiet", "-V", volume_id, "-o", path, tree.path()}) == 0;
}

ImageLoops::~ImageLoops() {
  // The list is asked for afresh here, so devices attached at any time since construction are
  // included. Each is unmounted before it is detached.
  for (const std::string& device : devices()) {
    for (const std::string& dir : kernel_mount_points(device))
      run({"umount", "-l", dir});
    run({"losetup", "-d", device});
  }
  udev_settle();
}

std::vector<std::string> ImageLoops::devices() const {
  std::string out;
  run({"losetup", "--noheadings", "--output", "NAME", "-j", image_}, &out);
  std::vector<std::string> found;
  gchar** lines = g_strsplit(out.c_str(), "\n", -1);
  // The output ends in a line feed, so "/dev/loop0\n" splits into the name and an empty piece,
  // which is dropped.
  for (gchar** line = lines; *line != nullptr; ++line)
    if (**line != '\0')
      found.emplace_back(*line);
  g_strfreev(lines);
  return found;
}

bool ImageLoops::read_only(const std::string& device) {
  gchar* kname = g_path_get_basename(device.c_str());
  const auto flag = read_file(std::string("/sys/class/block/") + kname + "/ro");
  g_free(kname);
  // The flag file holds a digit and a line feed, hence the prefix test; an unreadable file counts
  // as not read-only.
  return flag && flag->starts_with("1");
}

std::vector<std::string> kernel_mount_points(const std::string& device) {
  std::vector<std::string> points;
  const std::string mounts = read_file("/proc/mounts").value_or("");
  gchar** lines = g_strsplit(mounts.c_str(), "\n", -1);
  for (gchar** line = lines; *line != nullptr; ++line) {
    // At most three pieces: source, mount point and the unsplit rest of the line.
    gchar** fields = g_strsplit(*line, " ", 3);
    // The whole source must match, so /dev/loop1 picks up neither /dev/loop10 nor /dev/loop1p1.
    if (fields[0] != nullptr && fields[1] != nullptr && device == fields[0]) {
      // Blanks, tabs, line feeds and backslashes are written as octal escapes.
      gchar* dir = g_strcompress(fields[1]);
      // By now "/mnt/a\040b" has become "/mnt/a b", the form that umount needs.
      points.emplace_back(dir);
      g_free(dir);
    }
    g_strfreev(fields);
  }
  g_strfreev(lines);
  return points;
}

} // namespace quorvin::test
