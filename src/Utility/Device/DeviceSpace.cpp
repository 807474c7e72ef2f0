// How full the file systems are (df) and where they are mounted (the mounts
// file), merged into the lsblk list by file-system UUID: the device list the
// whole system works with.
#include "Utility/Device/Device.h"

#include "Utility/Device/FirstMatchIndex.h"
#include "Utility/Device/MountsFile.h"
#include "Utility/Device/TextHelpers.h"
#include "Utility/FileSystem.h"
#include "Utility/Logging.h"
#include "Utility/Misc.h"
#include "Utility/ProcessHelper.h"

namespace ombrix {

using logging::log_debug;

namespace {

// One df row: device, type, size, used and available, each a run of
// non-blank characters; further columns are not read.
DevicePtr record_from_df_row(std::string_view row, const CachedUuids& uuids) {
  DevicePtr dev = Device::create();
  const std::vector<std::string> columns = text::fields(row, 5);
  auto column = [&columns](size_t i) { return i < columns.size() ? columns[i] : std::string(); };
  dev->device = column(0);
  dev->fstype = column(1);
  dev->size_bytes = text::parse_int64(column(2));
  dev->used_bytes = text::parse_int64(column(3));
  dev->available_bytes = text::parse_int64(column(4));
  dev->device = Device::resolve_device_name(dev->device);
  dev->uuid = uuids.of(dev->device);
  return dev;
}

} // namespace

DeviceListPtr Device::get_disk_space_using_df(const std::string& dev_name_or_mount_point) {
  auto list = std::make_shared<DeviceList>();
  // "--" keeps a path that begins with "-" from being read as an option.
  std::string command = "df -T -B1";
  if (!dev_name_or_mount_point.empty())
    command += " -- " + file_system::shell_quote(dev_name_or_mount_point);
  if (logging::log_debug_to_console)
    log_debug(command);

  CommandResult result = process_helper::exec_sync(command);
  const std::string output = result.std_out.value_or("");
  const std::vector<std::string_view> rows = misc::split(output, "\n");
  const CachedUuids uuids;
  for (size_t i = 1; i < rows.size(); ++i) {
    if (text::is_blank(rows[i]))
      continue;
    DevicePtr dev = record_from_df_row(rows[i], uuids);
    if (!dev->uuid.empty())
      list->push_back(dev);
  }
  log_debug(text::printf_text("Device: get_disk_space_using_df(): %d", static_cast<int>(list->size())));
  return list;
}

DeviceListPtr Device::get_mounted_filesystems_using_mtab() {
  std::optional<std::string> path = mounts_file::choose();
  if (!path)
    return std::make_shared<DeviceList>();
  DeviceListPtr list = mounts_file::parse(file_system::file_read(*path).value_or(""));
  log_debug(
      text::printf_text("Device: get_mounted_filesystems_using_mtab(): %d", static_cast<int>(list->size())));
  return list;
}

DeviceListPtr Device::get_filesystems(bool get_space, bool get_mounts) {
  DeviceListPtr list = get_block_devices_using_lsblk("");
  const FirstMatchIndex by_uuid(*list, &Device::uuid);
  if (get_space) {
    const DeviceListPtr rows = get_disk_space_using_df("");
    for (const DevicePtr& row : *rows) {
      if (DevicePtr dev = by_uuid.find(row->uuid)) {
        dev->size_bytes = row->size_bytes;
        dev->used_bytes = row->used_bytes;
        dev->available_bytes = row->available_bytes;
      }
    }
  }
  if (get_mounts) {
    const DeviceListPtr mounted_list = get_mounted_filesystems_using_mtab();
    for (const DevicePtr& mounted : *mounted_list)
      if (DevicePtr dev = by_uuid.find(mounted->uuid))
        dev->mount_points = mounted->mount_points;
  }
  log_debug(text::printf_text("Device: get_filesystems(): %d", static_cast<int>(list->size())));
  return list;
}

DevicePtr Device::get_device_by_path(const std::string& path_to_check) {
  DeviceListPtr found = get_disk_space_using_df(path_to_check);
  return found->empty() ? nullptr : found->front();
}

} // namespace ombrix
