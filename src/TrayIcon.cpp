/*
 * Turns the two icon settings into a directory and an icon name for the tray, where no value
 * stands for the default icon.
 */
#include "TrayIcon.h"

#include "Utility/FileSystem.h"
#include "Utility/Misc.h"

namespace quorvin {

namespace file_system = ombrix::file_system;

std::string default_icon_theme_path() {
  return std::string(QUORVIN_DATADIR) + "/quorvin/images";
}

std::string custom_icon_name(const std::string& file_path) {
  // Extensions are removed anywhere in the name, not just at its end: "my.svg.icon.png" becomes
  // "my.icon".
  std::string name = file_system::file_basename(file_path);
  for (const char* extension : {".png", ".svg", ".jpg", ".jpeg"})
    name = ombrix::misc::string_replace(name, extension, "");
  return name;
}

std::optional<TrayIconChoice> custom_tray_icon(bool use_custom_tray_icon,
                                               const std::string& custom_tray_icon_path) {
  if (!use_custom_tray_icon || !file_system::file_exists(custom_tray_icon_path))
    return std::nullopt;
  const auto parent = file_system::file_parent(custom_tray_icon_path);
  return TrayIconChoice{parent.value_or(""), custom_icon_name(custom_tray_icon_path)};
}

} // namespace quorvin
