/*
 * Builds device records and answers questions about them from their own fields. Making a record
 * through create() also settles which lsblk columns can be asked for, and that result is kept
 * class-wide. The computed texts and predicates run no command and change nothing, so their
 * answers are as fresh as the last code that filled the record.
 */
#include "Utility/Device/Device.h"

#include "Utility/Device/TextHelpers.h"
#include "Utility/ProcessHelper.h"

#include <array>

namespace ombrix {

std::string Device::lsblk_version;
bool Device::lsblk_is_ancient = false;
DeviceListPtr Device::device_list;
std::string Device::dev_root = "/dev";
std::vector<std::string> Device::mounts_files = {"/proc/mounts", "/proc/self/mounts", "/etc/mtab"};

namespace {

// A record's three lists, made in one allocation: each list is still an
// object of its own, held through a pointer that shares the block.
struct RecordLists {
  MountEntryList mount_points;
  StringList symlinks;
  DeviceList children;
};

} // namespace

Device::Device() {
  // Each pointer shares ownership of the whole block, so replacing one list leaves the other two
  // valid, and the block is freed when the last pointer into it goes.
  auto lists = std::make_shared<RecordLists>();
  mount_points = MountEntryListPtr(lists, &lists->mount_points);
  symlinks = StringListPtr(lists, &lists->symlinks);
  children = DeviceListPtr(lists, &lists->children);
}

DevicePtr Device::create() {
  auto record = std::make_shared<Device>();
  test_lsblk_version();
  return record;
}

const DeviceList& Device::cached_list() {
  static const DeviceList kNone;
  return device_list ? *device_list : kNone;
}

std::string Device::dev_path(const std::string& logical_path) {
  static const std::string kDev = "/dev";
  // The character after the prefix is checked so that "/devices" is not taken for a path below
  // "/dev". With dev_root "/tmp/tree", "/dev/mapper/x" becomes "/tmp/tree/mapper/x".
  const bool below_dev = logical_path.starts_with(kDev) &&
                         (logical_path.size() == kDev.size() || logical_path[kDev.size()] == '/');
  if (dev_root == kDev || !below_dev)
    return logical_path;
  return dev_root + logical_path.substr(kDev.size());
}

void Device::test_lsblk_version() {
  // A run that succeeds without printing leaves the string empty, so the next create() runs lsblk
  // again; a failure stores "ancient" and ends the testing.
  if (!lsblk_version.empty())
    return;
  CommandResult result =
      process_helper::exec_sync("lsblk --bytes --pairs --output HOTPLUG,PKNAME,VENDOR,SERIAL,REV");
  if (result.status == 0) {
    lsblk_version = result.std_out.value_or("");
    lsblk_is_ancient = false;
  } else {
    lsblk_version = "ancient";
    lsblk_is_ancient = true;
  }
}

// ---- computed properties -----------------------------------------------------

int64_t Device::get_free_bytes() const {
  // Zero used bytes counts as not measured: free is then 0 too, and get_free() gives an empty text
  // instead of the full size.
  return used_bytes == 0 ? 0 : size_bytes - used_bytes;
}

std::string Device::get_size() const {
  // The unit is chosen before rounding: 999,999,999 bytes reads "1000.0 MB", one byte more "1.0
  // GB".
  if (static_cast<double>(size_bytes) < GB)
    return text::printf_text("%.1f MB", static_cast<double>(size_bytes) / MB);
  return text::printf_text("%.1f GB", static_cast<double>(size_bytes) / GB);
}

std::string Device::get_used() const {
  if (used_bytes == 0)
    return "";
  return text::printf_text("%.1f GB", static_cast<double>(used_bytes) / GB);
}

std::string Device::get_free() const {
  const int64_t free_bytes = get_free_bytes();
  if (free_bytes == 0)
    return "";
  return text::printf_text("%.1f GB", static_cast<double>(free_bytes) / GB);
}

bool Device::get_is_mounted() const {
  return !mount_points->empty();
}

std::string Device::get_full_name_with_alias() const {
  return mapped_name.empty() ? device : device + " (" + mapped_name + ")";
}

std::string Device::get_full_name_with_parent() const {
  return get_device_name_with_parent();
}

std::string Device::get_short_name_with_alias() const {
  return mapped_name.empty() ? kname : kname + " (" + mapped_name + ")";
}

bool Device::has_partition_parent() const {
  // The link is weak, so once the parent record is gone the names appear without it.
  DevicePtr up = parent_record();
  return up && up->type == "part";
}

std::string Device::get_short_name_with_parent() const {
  return has_partition_parent() ? kname + " (" + pkname + ")" : kname;
}

std::string Device::get_device_name_with_parent() const {
  return has_partition_parent() ? device + " (" + parent_record()->kname + ")" : device;
}

// A record without a size (a fresh one, or a device lsblk reports as empty)
// is 0% used rather than "nan%" or "inf%".
double Device::get_used_percent() const {
  if (size_bytes == 0)
    return 0.0;
  return static_cast<double>(used_bytes) * 100.0 / static_cast<double>(size_bytes);
}

std::string Device::get_used_percent_text() const {
  return text::printf_text("%.0f%%", get_used_percent());
}

// ---- predicates --------------------------------------------------------------

bool Device::has_linux_filesystem() const {
  static const std::array<const char*, 14> kTypes = {"ext2",        "ext3", "ext4",  "reiserfs",   "reiser4",
                                                     "xfs",         "jfs",  "btrfs", "lvm",        "lvm2",
                                                     "lvm2_member", "luks", "crypt", "crypto_luks"};
  // The comparison is exact, so fstype must be in lower case already. LUKS and LVM containers are
  // in the list too, so first_linux_child() can return one of them.
  for (const char* known : kTypes)
    if (fstype == known)
      return true;
  return false;
}

bool Device::is_encrypted_partition() const {
  return type == "part" && text::ascii_down(fstype).find("luks") != std::string::npos;
}

bool Device::is_on_encrypted_partition() const {
  return type == "crypt";
}

bool Device::is_lvm_partition() const {
  return type == "part" && text::ascii_down(fstype).find("lvm2_member") != std::string::npos;
}

bool Device::has_children() const {
  return !children->empty();
}

bool Device::has_parent() const {
  return parent_record() != nullptr;
}

DevicePtr Device::first_linux_child() const {
  for (const DevicePtr& child : *children)
    if (child->has_linux_filesystem())
      return child;
  return nullptr;
}

bool Device::is_mounted_at_path(const std::string& subvolname, const std::string& mount_path) const {
  for (const MountEntryPtr& entry : *mount_points) {
    if (entry->mount_point != mount_path)
      continue;
    if (subvolname.empty())
      return true;
    const std::string& options = entry->mount_options;
    // The options may name the subvolume with or without a leading slash, so both forms are tried.
    // An entry with neither is passed over, since a later one may have the same mount point.
    if (options.find("subvol=" + subvolname) != std::string::npos ||
        options.find("subvol=/" + subvolname) != std::string::npos)
      return true;
  }
  return false;
}

} // namespace ombrix
