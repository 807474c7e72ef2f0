// The tray's panel indicator: the application indicator with its icon and
// menu, the current device list and when that list was read.
//
// The top-level menu is built once. Each action item rebuilds its submenu
// whenever it is activated (a panel activates an item when the user opens
// it), so a submenu always shows the device list of that moment; the list is
// read again only when it is older than ten seconds or an action dropped it.
// Everything here runs on the main thread.
#pragma once

#include "DeviceMenu.h"
#include "Utility/Device/Device.h"

#include <gtkmm/menu.h>
#include <gtkmm/window.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

typedef struct _AppIndicator AppIndicator;

namespace Gtk {
class ImageMenuItem;
}

namespace quorvin {

// Where the indicator reads its devices and its clock; tests replace them.
struct IndicatorSources {
  // The device list with space and mounts.
  std::function<ombrix::DeviceListPtr()> read_devices;
  // Microseconds of a clock that never goes back.
  std::function<int64_t()> now_us;

  static IndicatorSources system();
};

class Quorvin {
public:
  // Registers itself as App->indicator, builds the whole menu and shows the
  // tray icon.
  explicit Quorvin(IndicatorSources sources = IndicatorSources::system());
  ~Quorvin();
  Quorvin(const Quorvin&) = delete;
  Quorvin& operator=(const Quorvin&) = delete;

  static constexpr const char* kId = "quorvin";
  static constexpr const char* kDefaultIcon = "disks";
  static constexpr const char* kImageDirectory = "quorvin/images";
  static constexpr int kImageSize = 16;
  static constexpr int64_t kMaxListAgeUs = 10 * 1000 * 1000;

  void refresh_tray_icon();
  void refresh_device_list();
  void refresh_device_list_if_stale();
  // device_list = none: the next submenu reads the devices again.
  void drop_device_list();

  // A new submenu for `action` ("open", "mount", "unmount", "lock", "unlock",
  // "usage", "iso" or "eject"); the caller owns it.
  std::unique_ptr<DeviceMenu> get_menu(const std::string& action);

  // Row handlers; each gets the row's device and the hidden window of its
  // submenu, the parent of the dialogs it raises.
  void on_open(const ombrix::DevicePtr& dev, Gtk::Window& window);
  void on_mount(const ombrix::DevicePtr& dev, Gtk::Window& window);
  void on_unmount(const ombrix::DevicePtr& dev, Gtk::Window& window);
  void on_usage(const ombrix::DevicePtr& dev, Gtk::Window& window);
  void open_baobab(const ombrix::DevicePtr& dev);
  void on_eject(const ombrix::DevicePtr& dev, Gtk::Window& window);
  void on_mount_iso(Gtk::Window& window);
  void on_unlock(const ombrix::DevicePtr& dev, Gtk::Window& window);
  void on_lock(const ombrix::DevicePtr& dev, Gtk::Window& window);
  ombrix::DevicePtr luks_unlock(const ombrix::DevicePtr& dev_locked);
  bool luks_lock(const ombrix::DevicePtr& dev_unlocked);

  void btn_about_clicked();
  void btn_donate_clicked();
  void btn_settings_clicked();
  void btn_exit_clicked();

  // The current device list; none when it must be read again.
  const ombrix::DeviceListPtr& device_list() const { return device_list_; }
  // Replaces the list as if it had just been read (tests).
  void set_device_list(ombrix::DeviceListPtr list);
  const std::string& icon_name() const { return icon_name_; }
  AppIndicator* app_indicator() const { return app_indicator_; }
  Gtk::Menu& menu() { return *menu_; }
  // The top-level item of an action ("open" ... "iso"), null for another.
  Gtk::ImageMenuItem* action_item(const std::string& action) const;

private:
  // An action item and the submenu it shows; the indicator owns each
  // submenu and deletes it once the item shows its successor.
  struct ActionItem {
    std::string action;
    Gtk::ImageMenuItem* item;
    std::unique_ptr<DeviceMenu> submenu;
  };

  void build_menu();
  Gtk::ImageMenuItem& add_action_item(const std::string& action, const std::string& label,
                                      const std::string& icon, const std::string& fallback,
                                      bool no_arrow_space);
  void rebuild_submenu(ActionItem& entry);
  // The handler that the rows of `action` call; empty for "iso" and unknown actions.
  DeviceMenu::RowHandler row_handler(const std::string& action);
  void set_default_tray_icon();
  void set_icon_theme_path(const std::string& path);

  IndicatorSources sources_;
  ombrix::DeviceListPtr device_list_;
  AppIndicator* app_indicator_ = nullptr;
  std::string icon_name_;
  std::optional<int64_t> last_refresh_us_;
  std::unique_ptr<Gtk::Menu> menu_;
  std::vector<ActionItem> action_items_;
};

} // namespace quorvin
