/*
 * Tells whether the running system uses a device, by its mount entries and file system type. The
 * test for missing entries comes first, so swap without an entry is not a system device.
 */
#include "SystemDeviceGuard.h"

#include <array>
#include <string_view>

namespace quorvin {

namespace {

bool is_system_mount_point(const std::string& mount_point) {
  static constexpr std::array<std::string_view, 4> kSystemMountPoints = {"/", "/boot", "/boot/efi", "/home"};
  for (const auto system_point : kSystemMountPoints) {
    if (mount_point == system_point)
      return true;
  }
  return false;
}

} // namespace

bool is_system_device(const ombrix::Device& dev) {
  if (!dev.mount_points || dev.mount_points->empty())
    return false;
  if (dev.fstype == "swap")
    return true;
  for (const auto& entry : *dev.mount_points) {
    // Null entries are skipped.
    if (entry && is_system_mount_point(entry->mount_point))
      return true;
  }
  return false;
}

} // namespace quorvin
