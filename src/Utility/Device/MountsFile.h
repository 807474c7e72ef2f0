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
#include "Utility/Device/DeviceScan.h"
#include "Utility/Device/FirstMatchIndex.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ombrix::mounts_file {

// The first of Device::mounts_files that exists (a file, links followed).
std::optional<std::string> choose();

// A mount path as the table writes it, with every octal escape (\040 blank,
// \011 tab, \012 line feed, \134 backslash, ...) turned back into its byte.
std::string decode_path(std::string_view written);

// The mount entries of one file-system UUID, as the table lists them. The
// device and type are those of the latest line of that UUID; `own_entry` says
// whether that line gave the first entry (its path was not hidden).
struct MountedFileSystem {
  std::string device;
  std::string_view fstype;
  std::string_view uuid;
  MountEntryListPtr mount_points;
  bool own_entry = false;
};

// The file systems of the table's `contents`, the latest first, without any
// record made: entries refer to no device. Devices are resolved through
// `links` (none: as Device::resolve_device_name does) and given the UUIDs of
// `uuids`. The views are valid while `contents` and the cache live.
std::vector<MountedFileSystem> read_table(std::string_view contents, const device_scan::MapperLinks* links,
                                          const CachedUuids& uuids);

// The carrier records of the table's `contents`: one per file system, whose
// own entry refers to it.
DeviceListPtr parse(const std::string& contents);

// Every mount path of the table's `contents`, decoded, in the table's order,
// whatever the device: a path mounted twice is listed twice.
std::vector<std::string> mount_paths(const std::string& contents);

// True when `path` is the directory `dir` or lies below it: the same text, or
// `dir` followed by "/" (trailing "/" of `dir` aside). Compared as plain text,
// never as a pattern; "/" covers every absolute path, "" covers nothing.
bool is_at_or_below(const std::string& path, const std::string& dir);

// The mount paths of `contents` at or below `dir`, the latest mount first
// (the table's order reversed): a mount is listed after the mount it sits on,
// so unmounting in this order takes every mount before the one below it,
// including mounts stacked over a directory that hide deeper ones.
std::vector<std::string> paths_at_or_below(const std::string& contents, const std::string& dir);

} // namespace ombrix::mounts_file
