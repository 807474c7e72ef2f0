/*
 * Turns the text of a mounts table into file-system records or plain path lists. read_table() does
 * the main work, walking the lines backwards and grouping them by UUID, and parse() wraps its
 * result in device objects. The path functions skip devices altogether: paths_at_or_below()
 * filters what mount_paths() decodes, so hidden and repeated mounts stay in its answer.
 */
#include "Utility/Device/MountsFile.h"

#include "Utility/Device/FirstMatchIndex.h"
#include "Utility/Device/TextHelpers.h"
#include "Utility/FileSystem.h"
#include "Utility/Misc.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

namespace ombrix::mounts_file {

namespace {

bool is_octal(char c) {
  return c >= '0' && c <= '7';
}

} // namespace

std::optional<std::string> choose() {
  for (const std::string& candidate : Device::mounts_files)
    if (file_system::file_exists(candidate))
      return candidate;
  return std::nullopt;
}

std::string decode_path(std::string_view written) {
  std::string path;
  path.reserve(written.size());
  // A backslash without three valid digits after it is copied unchanged, as is the text that
  // follows.
  for (size_t i = 0; i < written.size(); ++i) {
    // Three octal digits that stand for one byte (\000 to \377).
    if (written[i] == '\\' && i + 3 < written.size() && written[i + 1] >= '0' && written[i + 1] <= '3' &&
        is_octal(written[i + 2]) && is_octal(written[i + 3])) {
      // For \040 this is 0 << 6 | 4 << 3 | 0 = 32, a blank. The first digit stops at 3 so that the
      // value fits in one byte.
      path += static_cast<char>(((written[i + 1] - '0') << 6) | ((written[i + 2] - '0') << 3) |
                                (written[i + 3] - '0'));
      i += 3;
    } else {
      path += written[i];
    }
  }
  return path;
}

std::vector<MountedFileSystem> read_table(std::string_view contents, const device_scan::MapperLinks* links,
                                          const CachedUuids& uuids) {
  std::vector<MountedFileSystem> found;
  const std::vector<std::string_view> lines = misc::split(contents, "\n");
  // Views of the paths of the entries made: those of file systems without a
  // UUID still hide older mounts at their paths, so they are kept as well.
  std::unordered_set<std::string_view> seen_paths(lines.size());
  std::vector<MountEntryPtr> hiding_only;
  std::unordered_map<std::string_view, size_t> by_uuid(lines.size());

  for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
    if (text::is_blank(*line))
      continue;
    // Device, mount path, type and options; the numbers after them are not read.
    const std::vector<std::string_view> columns = text::fields(misc::strip_view(*line), 4);
    // Short lines read as having empty columns instead of indexing past the end.
    auto column = [&columns](size_t k) { return k < columns.size() ? columns[k] : std::string_view(); };
    MountEntryPtr entry;
    if (columns.size() > 1) {
      std::string path = decode_path(columns[1]);
      if (!seen_paths.contains(path)) {
        entry = MountEntry::create(nullptr, "", std::string(column(3)));
        entry->mount_point = std::move(path);
        // The view must point into the entry's own string, since the local path has been moved
        // from. The entry lives on the heap, so the view survives later moves of the pointer.
        seen_paths.insert(entry->mount_point);
      }
    }
    const std::string device(column(0));
    std::string resolved = links != nullptr ? links->resolve(device) : Device::resolve_device_name(device);
    const std::string_view uuid = uuids.of(resolved);
    if (uuid.empty()) {
      if (entry)
        hiding_only.push_back(std::move(entry));
      continue;
    }
    // The stored index is the position the new record is about to take, so it must be read before
    // the push_back below.
    auto [known, added] = by_uuid.try_emplace(uuid, found.size());
    if (added) {
      // A line whose path is hidden still makes a record, possibly with no mount points at all.
      // The entry is tested here, before it is moved into the list.
      found.push_back(
          {std::move(resolved), column(2), uuid, std::make_shared<MountEntryList>(), entry != nullptr});
    }
    if (entry)
      found[known->second].mount_points->push_back(std::move(entry));
  }
  return found;
}

DeviceListPtr parse(const std::string& contents) {
  auto list = std::make_shared<DeviceList>();
  for (MountedFileSystem& fs : read_table(contents, nullptr, CachedUuids())) {
    DevicePtr carrier = Device::create();
    carrier->device = std::move(fs.device);
    carrier->fstype = fs.fstype;
    carrier->uuid = fs.uuid;
    carrier->mount_points = fs.mount_points;
    // Only with own_entry is the front entry sure to exist and to come from the line that named
    // this device; the other entries keep an empty device reference.
    if (fs.own_entry)
      carrier->mount_points->front()->device = carrier;
    list->push_back(carrier);
  }
  return list;
}

std::vector<std::string> mount_paths(const std::string& contents) {
  std::vector<std::string> paths;
  for (std::string_view line : misc::split(contents, "\n")) {
    const std::vector<std::string_view> columns = text::fields(misc::strip_view(line), 2);
    if (columns.size() > 1)
      paths.push_back(decode_path(columns[1]));
  }
  return paths;
}

bool is_at_or_below(const std::string& path, const std::string& dir) {
  if (dir.empty())
    return false;
  std::string base = dir;
  while (base.size() > 1 && base.back() == '/')
    base.pop_back();
  // Root is handled apart because appending "/" to it would give "//", which ordinary absolute
  // paths do not start with.
  if (base == "/")
    return path.starts_with("/");
  // The added slash keeps "/mnt/usb2" from counting as below "/mnt/usb".
  return path == base || path.starts_with(base + "/");
}

std::vector<std::string> paths_at_or_below(const std::string& contents, const std::string& dir) {
  std::vector<std::string> found;
  for (std::string& path : mount_paths(contents))
    if (is_at_or_below(path, dir))
      found.push_back(std::move(path));
  std::reverse(found.begin(), found.end());
  return found;
}

} // namespace ombrix::mounts_file
