// One mount of a device: where it is mounted and with which options.
//
// Entries come from lsblk's MOUNTPOINT column (no options) and from the
// kernel's mounts file. An entry refers to its device weakly: the device
// usually holds the entry in its own mount list, and a strong reference back
// would keep both alive forever.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace ombrix {

class Device;
class MountEntry;
using MountEntryPtr = std::shared_ptr<MountEntry>;
using MountEntryList = std::vector<MountEntryPtr>;
using MountEntryListPtr = std::shared_ptr<MountEntryList>;

class MountEntry {
public:
  MountEntry(const std::shared_ptr<Device>& device, const std::string& mount_point,
             const std::string& mount_options);
  static MountEntryPtr create(const std::shared_ptr<Device>& device, const std::string& mount_point,
                              const std::string& mount_options);

  std::weak_ptr<Device> device;
  std::string mount_point;
  std::string mount_options; // comma-separated; empty for a mount seen by lsblk

  // The value of the "subvol=" option, stripped; "" without one.
  std::string subvolume_name() const;

  // The first entry whose mount point is exactly `mount_path`, or none.
  static MountEntryPtr find_entry_by_mount_point(const MountEntryList& entries,
                                                 const std::string& mount_path);
};

} // namespace ombrix
