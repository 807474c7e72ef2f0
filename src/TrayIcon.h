// Which icon the tray shows: the default "disks" from the program's images
// directory, or a custom image file looked up by name in its own directory.
#pragma once

#include <optional>
#include <string>

namespace quorvin {

struct TrayIconChoice {
  std::string theme_path;
  std::string icon_name;

  bool operator==(const TrayIconChoice&) const = default;
};

// The directory the default tray icon is read from.
std::string default_icon_theme_path();

// The icon name of an image file: its base name with every ".png", then
// every ".svg", ".jpg" and ".jpeg" removed, wherever they stand.
std::string custom_icon_name(const std::string& file_path);

// The custom icon when it is switched on and names an existing file; none
// when the default icon is to be shown.
std::optional<TrayIconChoice> custom_tray_icon(bool use_custom_tray_icon,
                                               const std::string& custom_tray_icon_path);

} // namespace quorvin
