/*
 * Turns the text of a blkid run into device records, line by line. For each line that is not
 * blank, the path is checked first and the quoted values are read after that; a line whose path or
 * UUID does not qualify gives no record. The caller always gets a list, empty when no line
 * qualified, in the order of the lines and with duplicates kept.
 */
#include "Utility/Device/BlkidOutput.h"

#include "Utility/Device/TextHelpers.h"
#include "Utility/Misc.h"

#include <optional>

namespace ombrix::blkid_output {

namespace {

// The value of KEY="..." in a blkid line, unanchored: a key that merely ends
// in KEY (PARTUUID=, SEC_TYPE=) and comes first is what matches.
std::optional<std::string> blkid_value(const std::string& line, const std::string& key) {
  const std::string opening = key + "=\"";
  for (size_t at = line.find(opening); at != std::string::npos; at = line.find(opening, at + 1)) {
    const size_t value = at + opening.size();
    const size_t end = line.find('"', value);
    // Without a closing quote the search moves on to the next hit, so a cut-off value is never
    // returned in part.
    if (end != std::string::npos)
      return line.substr(value, end - value);
  }
  return std::nullopt;
}

DevicePtr record_from_blkid_line(const std::string& line) {
  DevicePtr dev = Device::create();
  dev->device = misc::strip_view(line.substr(0, line.find(':')));
  if (dev->device.empty() || !dev->device.starts_with("/dev/"))
    return nullptr;
  static const std::string kByUuid = "/dev/disk/by-uuid/";
  const std::string& path = dev->device;
  const bool kernel_path = path.starts_with("/dev/sd") || path.starts_with("/dev/hd") ||
                           path.starts_with("/dev/mapper/") || path.starts_with("/dev/dm");
  if (!kernel_path) {
    if (!path.starts_with(kByUuid))
      return nullptr;
    // The link's name serves as the UUID unless a UUID value in the line replaces it below.
    dev->uuid = path.substr(kByUuid.size());
  }
  if (auto label = blkid_value(line, "LABEL"))
    dev->label = *label;
  if (auto uuid = blkid_value(line, "UUID"))
    dev->uuid = misc::strip_view(*uuid);
  if (auto fstype = blkid_value(line, "TYPE"))
    dev->fstype = misc::strip_view(*fstype);
  return dev->uuid.empty() ? nullptr : dev;
}

} // namespace

DeviceListPtr parse(const std::string& output) {
  auto list = std::make_shared<DeviceList>();
  for (std::string_view piece : misc::split(output, "\n")) {
    if (text::is_blank(piece))
      continue;
    if (DevicePtr dev = record_from_blkid_line(std::string(piece)))
      list->push_back(dev);
  }
  return list;
}

} // namespace ombrix::blkid_output
