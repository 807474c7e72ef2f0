/*
 * Turns a device list into the menu rows of one action. menu_rows() drops null devices and those
 * that fail the size or action rule, and menu_row() puts the rest together from label, image,
 * header flag and sensitivity. Each part is worked out from the device's type, mounts and
 * children, and nothing is kept between calls. icon_spec() is a separate step that maps a row's
 * image to icon names.
 */
#include "MenuRows.h"

#include <array>
#include <string_view>

namespace quorvin {

using ombrix::Device;

namespace {

// Actions are compared as plain strings, so these spellings must match the tests in
// passes_filter() and the indicator's handler table.
constexpr std::array<std::string_view, 8> kActions = {"open",   "mount", "unmount", "lock",
                                                      "unlock", "usage", "iso",     "eject"};
constexpr std::string_view kFilledCell = "\u25AE";
constexpr std::string_view kEmptyCell = "\u25AF";

bool is_disk(const Device& dev) {
  return dev.type == "disk";
}
bool is_loop(const Device& dev) {
  return dev.type == "loop";
}
bool is_crypt(const Device& dev) {
  return dev.type == "crypt";
}
bool is_mounted(const Device& dev) {
  return dev.mount_points && !dev.mount_points->empty();
}
bool contains(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

// Disks pass for each device action except "eject", which also asks for a removable device; their
// rows serve as headings. "iso" reaches the final false, so it lists no devices.
bool passes_filter(const std::string& action, const Device& dev) {
  const bool disk = is_disk(dev);
  const bool loop = is_loop(dev);
  const bool encrypted = dev.is_encrypted_partition();
  const bool children = dev.has_children();
  // Leaves out just the encrypted partition that has children, which means it is already unlocked.
  if (action == "open")
    return disk || loop || !encrypted || !children;
  if (action == "mount")
    return disk || (!is_mounted(dev) && (!encrypted || !children));
  // A loop device with children passes unmounted because it is the heading of its partitions.
  if (action == "unmount" || action == "usage")
    return disk || (loop && children) || is_mounted(dev);
  if (action == "lock")
    return disk || is_crypt(dev);
  if (action == "unlock")
    return disk || (encrypted && !children);
  if (action == "eject")
    return (disk || loop) && dev.removable;
  return false;
}

// A disk header can be ejected when something on it is mounted: a partition
// without partitions of its own, or anything one level further down.
bool has_mounted_descendant(const Device& dev) {
  if (!dev.children)
    return false;
  for (const auto& child : *dev.children) {
    if (!child)
      continue;
    if (!child->has_children() && is_mounted(*child))
      return true;
    if (!child->children)
      continue;
    // Finds a mounted mapping inside an unlocked container: disk, then encrypted partition, then
    // mapping. Deeper levels are not searched.
    for (const auto& grandchild : *child->children) {
      if (grandchild && is_mounted(*grandchild))
        return true;
    }
  }
  return false;
}

} // namespace

bool is_menu_action(const std::string& action) {
  for (const auto known : kActions) {
    if (action == known)
      return true;
  }
  return false;
}

bool action_lists_device(const std::string& action, const Device& dev) {
  return dev.size_bytes >= kMinListedBytes && passes_filter(action, dev);
}

std::vector<MenuRow> menu_rows(const ombrix::DeviceList& devices, const std::string& action) {
  std::vector<MenuRow> rows;
  for (const auto& dev : devices) {
    if (dev && action_lists_device(action, *dev))
      rows.push_back(menu_row(dev, action));
  }
  return rows;
}

// dev must not be null. menu_rows() checks that and the filter first; nothing is checked again
// here.
MenuRow menu_row(const ombrix::DevicePtr& dev, const std::string& action) {
  return MenuRow{.device = dev,
                 .label = row_label(*dev, action),
                 .image = row_image(*dev),
                 .header = is_header(*dev),
                 .sensitive = row_sensitive(*dev, action)};
}

std::string row_label(const Device& dev, const std::string& action) {
  std::string label;
  if (action == "usage" && !is_header(dev)) {
    label = dev.get_short_name_with_parent() + " ~ " + dev.description_usage() +
            usage_bar(dev.used_bytes, dev.size_bytes);
  } else {
    label = dev.description_simple();
  }
  // is_mounted() has to come before front(), as it proves the list exists and is not empty. The
  // entry itself may still be null. Just the first mount point is shown, for example " ~
  // /mnt/data".
  if (!is_disk(dev) && (action == "open" || action == "unmount") && is_mounted(dev) &&
      dev.mount_points->front()) {
    label += " ~ " + dev.mount_points->front()->mount_point;
  }
  return label;
}

std::string usage_bar(int64_t used_bytes, int64_t size_bytes) {
  std::string bar = "  ";
  if (used_bytes <= 0 || size_bytes <= 0)
    return bar;
  // The fraction is cut off, not rounded: 55 of 100 bytes gives 5.5, so 5 filled and 5 empty
  // cells, and 5 of 100 gives none filled. Working in double keeps the multiplication by ten from
  // overflowing.
  const auto filled =
      static_cast<int64_t>(static_cast<double>(used_bytes) * 10.0 / static_cast<double>(size_bytes));
  for (int64_t i = 0; i < filled; ++i)
    bar += kFilledCell;
  for (int64_t i = filled; i < 10; ++i)
    bar += kEmptyCell;
  return bar;
}

RowImage row_image(const Device& dev) {
  const bool shows_image =
      (is_loop(dev) && dev.has_parent()) || is_crypt(dev) || dev.type == "part" || dev.type == "lvm";
  if (!shows_image)
    return RowImage::None;
  // The order of these tests decides the image. A partition on a loop device whose file system
  // type contains "luks" gets the locked image, since that test comes before the loop test.
  if (is_crypt(dev) && !dev.pkname.empty())
    return RowImage::Unlocked;
  if (contains(dev.fstype, "luks"))
    return RowImage::Locked;
  if (contains(dev.fstype, "iso9660") || is_loop(dev))
    return RowImage::Optical;
  return RowImage::Drive;
}

bool is_header(const Device& dev) {
  return is_disk(dev) || (is_loop(dev) && dev.has_children());
}

bool row_sensitive(const Device& dev, const std::string& action) {
  if (!is_header(dev))
    return true;
  // Headers cannot be picked, except under "eject", where the whole disk is the target and
  // something on it must be mounted.
  if (action == "eject")
    return has_mounted_descendant(dev);
  return false;
}

IconSpec icon_spec(RowImage image) {
  switch (image) {
  case RowImage::Unlocked:
    return {"", "unlocked.png"};
  case RowImage::Locked:
    return {"", "locked.png"};
  case RowImage::Optical:
    return {"media-optical", "media-optical.png"};
  case RowImage::Drive:
    return {"", "drive-harddisk.svg"};
  case RowImage::None:
    break;
  }
  return {};
}

} // namespace quorvin
