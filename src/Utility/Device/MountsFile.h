// The kernel's table of mounted file systems (/proc/mounts or one of its
// stand-ins), read into carrier records: one per file-system UUID, each with
// the mount entries of that UUID, the latest mount first.
//
// The table is read from its end, and each mount path counts once, so a file
// system mounted over another hides the one below at that path. Lines whose
// device has no UUID in the device cache (tmpfs, proc, devices lsblk did not
// list) give no record, but their paths still hide older mounts.
#pragma once

#include "Utility/Device/Device.h"

#include <optional>
#include <string>
#include <string_view>

namespace ombrix::mounts_file {

// The first of Device::mounts_files that exists (a file, links followed).
std::optional<std::string> choose();

// A mount path as the table writes it, with every octal escape (\040 blank,
// \011 tab, \012 line feed, \134 backslash, ...) turned back into its byte.
std::string decode_path(std::string_view written);

// The carrier records of the table's `contents`.
DeviceListPtr parse(const std::string& contents);

} // namespace ombrix::mounts_file
