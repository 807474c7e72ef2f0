// Where a device is mounted now, and bringing one record up to date after an
// action changed the machine. Everything is read afresh on each call.
#include "Utility/Device/Device.h"

namespace ombrix {

// Answers mount questions from a mounts table read on each call, and copies fresh scan results
// into an existing record. Looking up one device's mounts works by file-system UUID: a "/dev" path
// is first turned into one through the device cache, which needs an earlier enumeration and the
// exact kernel path. Refreshing a record goes through get_filesystems, which also replaces that
// cache.
MountEntryListPtr Device::get_device_mount_points(const std::string& dev_name_or_uuid) {
  const std::string wanted =
      dev_name_or_uuid.starts_with("/dev") ? get_uuid_by_name(dev_name_or_uuid) : dev_name_or_uuid;
  DeviceListPtr mounted = get_mounted_filesystems_using_mtab();
  if (DevicePtr dev = find_device_in_list_by_uuid(*mounted, wanted))
    return dev->mount_points;
  return std::make_shared<MountEntryList>();
}

bool Device::device_is_mounted(const std::string& dev_name_or_uuid) {
  return !get_device_mount_points(dev_name_or_uuid)->empty();
}

bool Device::mount_point_in_use(const std::string& mount_point) {
  const DeviceListPtr mounted = get_mounted_filesystems_using_mtab();
  // A mount below the given path counts too: "/mnt" is in use when only "/mnt/data" is mounted.
  for (const DevicePtr& dev : *mounted)
    for (const MountEntryPtr& entry : *dev->mount_points)
      if (entry->mount_point.starts_with(mount_point))
        return true;
  return false;
}

// The record keeps its own order value, which is not taken over.
void Device::copy_fields_from(const Device& dev2) {
  device = dev2.device;
  name = dev2.name;
  kname = dev2.kname;
  pkname = dev2.pkname;
  mapped_name = dev2.mapped_name;
  uuid = dev2.uuid;
  label = dev2.label;
  type = dev2.type;
  fstype = dev2.fstype;
  system_name = dev2.system_name;
  vendor = dev2.vendor;
  model = dev2.model;
  serial = dev2.serial;
  revision = dev2.revision;
  removable = dev2.removable;
  read_only = dev2.read_only;
  size_bytes = dev2.size_bytes;
  used_bytes = dev2.used_bytes;
  available_bytes = dev2.available_bytes;
  // Shared, not copied: both records then hold the very same lists and parent.
  mount_points = dev2.mount_points;
  symlinks = dev2.symlinks;
  children = dev2.children;
  parent = dev2.parent;
}

DevicePtr Device::query_changes(bool get_space) {
  const DeviceListPtr list = get_filesystems(get_space, true);
  for (const DevicePtr& fresh : *list) {
    // The UUID decides when the record has one, because kernel names can change between scans.
    // Without a match the old values stay.
    const bool same = uuid.empty() ? fresh->device == device : fresh->uuid == uuid;
    if (!same)
      continue;
    copy_fields_from(*fresh);
    break;
  }
  // Null when no shared_ptr owns this record.
  return weak_from_this().lock();
}

void Device::query_disk_space() {
  // Rows without a UUID never reach this list, so a record with an empty uuid keeps its old sizes.
  DevicePtr dev = find_device_in_list_by_uuid(*get_disk_space_using_df(device), uuid);
  if (!dev)
    return;
  size_bytes = dev->size_bytes;
  used_bytes = dev->used_bytes;
  available_bytes = dev->available_bytes;
}

} // namespace ombrix
