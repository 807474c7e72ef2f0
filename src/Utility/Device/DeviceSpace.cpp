// How full the file systems are (df) and where they are mounted (the mounts
// file), merged into the lsblk list by file-system UUID: the device list the
// whole system works with.
#include "Utility/Device/Device.h"

#include "Utility/Device/DeviceScan.h"
#include "Utility/Device/FirstMatchIndex.h"
#include "Utility/Device/MountsFile.h"
#include "Utility/Device/TextHelpers.h"
#include "Utility/FileSystem.h"
#include "Utility/Logging.h"
#include "Utility/Misc.h"
#include "Utility/ProcessHelper.h"

namespace ombrix {

using logging::log_debug;

namespace device_scan {

// Runs df, resolves each row's device to its kernel path and joins it to a UUID from the device
// cache; rows then go to a callback that either builds new records or updates listed ones. The
// full scan enumerates first, because that replaces the cache and fills the mapper links which the
// df and mounts steps then use. The standalone queries work with whatever cache exists, so without
// an earlier enumeration df yields no rows.
void for_each_df_row(const std::string& dev_name_or_mount_point, const MapperLinks* links,
                     const CachedUuids& uuids, const std::function<void(const SpaceRow&)>& each) {
  // "--" keeps a path that begins with "-" from being read as an option.
  std::string command = "df -T -B1";
  if (!dev_name_or_mount_point.empty())
    command += " -- " + file_system::shell_quote(dev_name_or_mount_point);
  if (logging::log_debug_to_console)
    log_debug(command);

  // The exit status is not consulted: rows that df printed before or after an error still count,
  // and missing output simply gives no rows.
  CommandResult result = process_helper::exec_sync(command);
  const std::string output = std::move(result.std_out).value_or("");
  // The rows, their columns and row.fstype are views into output, which therefore has to outlive
  // the loop.
  const std::vector<std::string_view> rows = misc::split(output, "\n");
  int listed = 0;
  SpaceRow row;
  // Row 0 is df's header line.
  for (size_t i = 1; i < rows.size(); ++i) {
    if (text::is_blank(rows[i]))
      continue;
    // Device, type, size, used and available, each a run of non-blank
    // characters; further columns are not read.
    const std::vector<std::string_view> columns = text::fields(rows[i], 5);
    // A short line gives empty text for its missing columns instead of reading past the end.
    auto column = [&columns](size_t k) { return k < columns.size() ? columns[k] : std::string_view(); };
    const std::string device(column(0));
    // For example, "/dev/mapper/vg-root" with the link text "../dm-0" becomes "/dev/dm-0", the
    // form in which the enumeration stores device paths.
    row.device = links != nullptr ? links->resolve(device) : Device::resolve_device_name(device);
    row.uuid = uuids.of(row.device);
    // This drops pseudo file systems such as tmpfs, whose source is no device path in the cache.
    if (row.uuid.empty())
      continue;
    row.fstype = column(1);
    row.size_bytes = text::parse_int64(column(2));
    row.used_bytes = text::parse_int64(column(3));
    row.available_bytes = text::parse_int64(column(4));
    ++listed;
    each(row);
  }
  log_debug(text::printf_text("Device: get_disk_space_using_df(): %d", listed));
}

} // namespace device_scan

DeviceListPtr Device::get_disk_space_using_df(const std::string& dev_name_or_mount_point) {
  auto list = std::make_shared<DeviceList>();
  // The temporary CachedUuids lives until the call returns, and the callback copies the row's
  // views into the record's own strings, so nothing in the list refers to df's output.
  device_scan::for_each_df_row(dev_name_or_mount_point, nullptr, CachedUuids(),
                               [&list](const device_scan::SpaceRow& row) {
                                 DevicePtr dev = Device::create();
                                 dev->device = row.device;
                                 dev->fstype = row.fstype;
                                 dev->size_bytes = row.size_bytes;
                                 dev->used_bytes = row.used_bytes;
                                 dev->available_bytes = row.available_bytes;
                                 dev->uuid = row.uuid;
                                 list->push_back(dev);
                               });
  return list;
}

DeviceListPtr Device::get_mounted_filesystems_using_mtab() {
  std::optional<std::string> path = mounts_file::choose();
  if (!path)
    return std::make_shared<DeviceList>();
  // An unreadable file is parsed as empty text and so lists no mounts.
  DeviceListPtr list = mounts_file::parse(file_system::file_read(*path).value_or(""));
  log_debug(
      text::printf_text("Device: get_mounted_filesystems_using_mtab(): %d", static_cast<int>(list->size())));
  return list;
}

DeviceListPtr Device::get_filesystems(bool get_space, bool get_mounts) {
  device_scan::MapperLinks links;
  DeviceListPtr list = device_scan::enumerate("", links);
  // The merges below change sizes and mount points but no UUID, so this index stays valid
  // throughout. Where records share a UUID, only the first in list order is updated.
  const FirstMatchIndex by_uuid(*list, &Device::uuid);
  // The cache is the fresh list now: one index of it serves both readers.
  const CachedUuids uuids;
  if (get_space) {
    device_scan::for_each_df_row("", &links, uuids, [&by_uuid](const device_scan::SpaceRow& row) {
      // Several df rows can carry one UUID; the last one then sets the sizes. Records that df does
      // not report keep their used and available values from the enumeration.
      if (Device* dev = by_uuid.find_record(row.uuid)) {
        dev->size_bytes = row.size_bytes;
        dev->used_bytes = row.used_bytes;
        dev->available_bytes = row.available_bytes;
      }
    });
  }
  if (get_mounts) {
    if (std::optional<std::string> path = mounts_file::choose()) {
      const std::string contents = file_system::file_read(*path).value_or("");
      const std::vector<mounts_file::MountedFileSystem> mounted =
          mounts_file::read_table(contents, &links, uuids);
      for (const mounts_file::MountedFileSystem& fs : mounted)
        if (DevicePtr dev = by_uuid.find(fs.uuid))
          dev->mount_points = fs.mount_points;
      log_debug(text::printf_text("Device: get_mounted_filesystems_using_mtab(): %d",
                                  static_cast<int>(mounted.size())));
    }
  }
  log_debug(text::printf_text("Device: get_filesystems(): %d", static_cast<int>(list->size())));
  return list;
}

// Given a path inside a file system, df reports the device that holds it. The result is a new
// record with just the df fields and the UUID, not the cached record, and null when the cache has
// no UUID for that device.
DevicePtr Device::get_device_by_path(const std::string& path_to_check) {
  DeviceListPtr found = get_disk_space_using_df(path_to_check);
  return found->empty() ? nullptr : found->front();
}

} // namespace ombrix
