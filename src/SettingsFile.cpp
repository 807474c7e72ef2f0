/*
 * Converts the tray settings to JSON text and back, without touching the disk itself. Both members
 * are stored as strings, the switch included. The reader checks that type before it asks the JSON
 * helper for a value, so a member of the wrong type falls to the default while a missing one falls
 * to `current`.
 */
#include "SettingsFile.h"

#include "Utility/JsonHelper.h"
#include "Utility/Logging.h"

namespace quorvin {

namespace json_helper = ombrix::json_helper;
namespace logging = ombrix::logging;

namespace {

constexpr const char* kUseCustomIcon = "use_custom_tray_icon";
constexpr const char* kCustomIconPath = "custom_tray_icon_path";

// A member that is present but holds no string (a number, a boolean, an
// array, an object, null) cannot be a setting of this file.
bool holds_non_string(JsonObject* root, const char* member) {
  JsonNode* node = json_object_get_member(root, member);
  // Absence is not an error here: the caller's getter then supplies the value from `current`.
  if (node == nullptr)
    return false;
  // Arrays, objects and null fail the first test, numbers and booleans the second.
  if (JSON_NODE_HOLDS_VALUE(node) && json_node_get_value_type(node) == G_TYPE_STRING)
    return false;
  logging::log_error(std::string("App config: member '") + member + "' is not a string; using the default");
  return true;
}

} // namespace

std::string settings_to_text(const AppSettings& settings) {
  json_helper::JsonObjectPtr root(json_object_new());
  json_object_set_string_member(root.get(), kUseCustomIcon, settings.use_custom_tray_icon ? "true" : "false");
  json_object_set_string_member(root.get(), kCustomIconPath, settings.custom_tray_icon_path.c_str());
  return json_helper::object_to_text(root.get(), true);
}

AppSettings settings_from_text(const std::string& text, const AppSettings& current) {
  std::string error;
  auto root = json_helper::parse_object(text, &error);
  if (!root) {
    logging::log_error(error);
    return AppSettings{};
  }
  AppSettings settings = current;
  // A bare JSON true is not the string "true", so it reads as off even when `current` is on.
  if (holds_non_string(root.get(), kUseCustomIcon))
    settings.use_custom_tray_icon = false;
  else
    settings.use_custom_tray_icon =
        json_helper::json_get_bool(root.get(), kUseCustomIcon, current.use_custom_tray_icon);
  if (holds_non_string(root.get(), kCustomIconPath))
    settings.custom_tray_icon_path.clear();
  else
    settings.custom_tray_icon_path =
        json_helper::json_get_string(root.get(), kCustomIconPath, current.custom_tray_icon_path)
            .value_or(current.custom_tray_icon_path);
  return settings;
}

} // namespace quorvin
