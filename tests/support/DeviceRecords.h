// Device records built by hand for tests of what is made of a device list
// (the tray's submenu rows, its widgets, its benchmarks), without lsblk.
#pragma once

#include "Utility/Device/Device.h"

#include <cstdint>
#include <string>

namespace quorvin::test {

// A new record appended to `list`: "/dev/<kname>", that name, type and file
// system type and size; linked as a child of `parent` (its pkname set) when
// one is given.
ombrix::DevicePtr add_device_record(ombrix::DeviceList& list, const std::string& kname,
                                    const std::string& type, const std::string& fstype,
                                    const ombrix::DevicePtr& parent = nullptr,
                                    int64_t size_bytes = 8LL * 1000 * 1000 * 1000);

// Adds a mount entry (no options) at `mount_point`.
void add_mount_entry(const ombrix::DevicePtr& dev, const std::string& mount_point);

} // namespace quorvin::test
