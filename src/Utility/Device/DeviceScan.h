// The steps that Device::get_filesystems composes, in the form it needs them
// on machines with thousands of devices: one lsblk enumeration that also hands
// over the /dev/mapper links it read, and df rows read into plain values
// instead of throw-away records, with every alias resolved through the links
// already read. The public operations of Device are built on the same steps,
// so that both answer alike.
#pragma once

#include "Utility/Device/Device.h"
#include "Utility/Device/FirstMatchIndex.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace ombrix::device_scan {

// The /dev/mapper entries that one enumeration read, with their link texts.
class MapperLinks {
public:
  // `target` as file_system::file_get_symlink_target read it.
  void add(const std::string& entry, const std::optional<std::string>& target);

  // What Device::resolve_device_name answers for `alias`: from the links
  // already read for "/dev/mapper/<entry>", as that reads them otherwise.
  std::string resolve(const std::string& alias) const;

private:
  std::unordered_map<std::string, std::optional<std::string>> targets_;
};

// Device::get_block_devices_using_lsblk, filling `links` as well.
DeviceListPtr enumerate(const std::string& dev_name, MapperLinks& links);

// One df row: the resolved device, its type and sizes, and the UUID the
// cache gives that device ("" without one). Valid during the call only.
struct SpaceRow {
  std::string device;
  std::string_view fstype;
  int64_t size_bytes = 0;
  int64_t used_bytes = 0;
  int64_t available_bytes = 0;
  std::string_view uuid;
};

// Runs df (for everything, or for one device or mount point) and calls
// `each` with every row whose device has a UUID, in df's order. Aliases are
// resolved through `links` (none: as Device::resolve_device_name does).
void for_each_df_row(const std::string& dev_name_or_mount_point, const MapperLinks* links,
                     const CachedUuids& uuids, const std::function<void(const SpaceRow&)>& each);

} // namespace ombrix::device_scan
