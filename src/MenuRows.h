// Which devices a submenu lists and how each row reads: the rules of the
// device submenus as plain data, apart from any widget.
//
// A row carries its device, its label, the image it shows (if any), whether
// it is a header (a disk, or a loop device with partitions) and whether it
// can be picked. Devices below 10000 bytes are never listed.
#pragma once

#include "Utility/Device/Device.h"

#include <string>
#include <vector>

namespace quorvin {

enum class RowImage { None, Unlocked, Locked, Optical, Drive };

struct MenuRow {
  ombrix::DevicePtr device;
  std::string label;
  RowImage image = RowImage::None;
  bool header = false;
  bool sensitive = true;
};

// An image as the icon lookup takes it: a theme name and a fallback file
// below the image directory (either may be empty).
struct IconSpec {
  std::string theme_name;
  std::string fallback_file;
};

inline constexpr int64_t kMinListedBytes = 10000;

// The eight actions a submenu can be built for.
bool is_menu_action(const std::string& action);

// True when the submenu of `action` lists `dev` (size rule included).
bool action_lists_device(const std::string& action, const ombrix::Device& dev);

// The rows of the submenu of `action` for `devices`, in list order.
std::vector<MenuRow> menu_rows(const ombrix::DeviceList& devices, const std::string& action);

// The row of one listed device.
MenuRow menu_row(const ombrix::DevicePtr& dev, const std::string& action);

std::string row_label(const ombrix::Device& dev, const std::string& action);

// Two blanks, then one filled cell per tenth used and an empty cell for each
// tenth left; the blanks alone when used or size is not above 0.
std::string usage_bar(int64_t used_bytes, int64_t size_bytes);

// The image a row shows; None for disks and loop devices without a parent.
RowImage row_image(const ombrix::Device& dev);

bool is_header(const ombrix::Device& dev);

bool row_sensitive(const ombrix::Device& dev, const std::string& action);

IconSpec icon_spec(RowImage image);

} // namespace quorvin
