// The settings file "~/.config/quorvin.json": one JSON object with two
// string members, "use_custom_tray_icon" ("true" or "false") and
// "custom_tray_icon_path", written in that order, pretty with an indent of 2.
#pragma once

#include <cstdint>
#include <string>

namespace quorvin {

// No settings file comes near this size; a larger one is not read.
constexpr int64_t kSettingsFileMaxSize = 1024 * 1024;

struct AppSettings {
  bool use_custom_tray_icon = false;
  std::string custom_tray_icon_path;

  bool operator==(const AppSettings&) const = default;
};

// The file's text.
std::string settings_to_text(const AppSettings& settings);

// The settings a file's text holds; a member that is missing keeps its value
// from `current` (with the missing-member warning). A text that does not
// parse, or whose root is no object, reads as off and empty; a member that
// holds no string reads as off or empty. Each of these logs an error line.
AppSettings settings_from_text(const std::string& text, const AppSettings& current);

} // namespace quorvin
