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
  for (size_t i = 0; i < written.size(); ++i) {
    // Three octal digits that stand for one byte (\000 to \377).
    if (written[i] == '\\' && i + 3 < written.size() && written[i + 1] >= '0' && written[i + 1] <= '3' &&
        is_octal(written[i + 2]) && is_octal(written[i + 3])) {
      path += static_cast<char>(((written[i + 1] - '0') << 6) | ((written[i + 2] - '0') << 3) |
                                (written[i + 3] - '0'));
      i += 3;
    } else {
      path += written[i];
    }
  }
  return path;
}

DeviceListPtr parse(const std::string& contents) {
  auto list = std::make_shared<DeviceList>();
  const CachedUuids uuids;
  const std::vector<std::string_view> lines = misc::split(contents, "\n");
  std::unordered_set<std::string> seen_paths(lines.size());
  std::unordered_map<std::string, DevicePtr> by_uuid(lines.size());

  for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
    if (text::is_blank(*line))
      continue;
    DevicePtr carrier = Device::create();
    MountEntryPtr entry = MountEntry::create(carrier, "", "");
    // Device, mount path, type and options; the numbers after them are not read.
    const std::vector<std::string> columns = text::fields(misc::strip_view(*line), 4);
    if (columns.size() > 0)
      carrier->device = columns[0];
    if (columns.size() > 1) {
      entry->mount_point = decode_path(columns[1]);
      if (seen_paths.insert(entry->mount_point).second)
        carrier->mount_points->push_back(entry);
    }
    if (columns.size() > 2)
      carrier->fstype = columns[2];
    if (columns.size() > 3)
      entry->mount_options = columns[3];
    carrier->device = Device::resolve_device_name(carrier->device);
    carrier->uuid = uuids.of(carrier->device);
    if (carrier->uuid.empty())
      continue;
    auto [known, added] = by_uuid.try_emplace(carrier->uuid, carrier);
    if (added) {
      list->push_back(carrier);
    } else {
      MountEntryList& entries = *known->second->mount_points;
      entries.insert(entries.end(), carrier->mount_points->begin(), carrier->mount_points->end());
    }
  }
  return list;
}

std::vector<std::string> mount_paths(const std::string& contents) {
  std::vector<std::string> paths;
  for (std::string_view line : misc::split(contents, "\n")) {
    const std::vector<std::string> columns = text::fields(misc::strip_view(line), 2);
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
  if (base == "/")
    return path.starts_with("/");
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
