/*
 * Shows the tray indicator and runs its menu. The constructor creates the indicator, sets its
 * icon, reads the devices and builds the menu, in that order, because the icon and the menu need
 * the indicator and the submenus need the device list. Activating an action item rebuilds its
 * submenu from the shared list, which is read again once it has been dropped or is too old.
 * Picking a device row calls the member function bound to that action. Settings, About, Donate and
 * Exit have handlers of their own.
 */
#include "Quorvin.h"

#include "Main.h"
#include "SettingsWindow.h"
#include "TrayIcon.h"
#include "Utility/AppInfo.h"
#include "Utility/GLibOwned.h"
#include "Utility/Gettext.h"
#include "Utility/Gtk/AboutWindow.h"
#include "Utility/Gtk/DonationWindow.h"
#include "Utility/Gtk/Icons.h"
#include "Utility/Logging.h"

#include <gtkmm/imagemenuitem.h>
#include <gtkmm/separatormenuitem.h>
#include <libayatana-appindicator/app-indicator.h>

#include <cstdio>
#include <unistd.h>

namespace quorvin {

namespace gtk_helper = ombrix::gtk_helper;
namespace logging = ombrix::logging;
namespace app_info = ombrix::app_info;

// The clock is monotonic, so setting the system time cannot make the device list look newer or
// older than it is.
IndicatorSources IndicatorSources::system() {
  return IndicatorSources{.read_devices = [] { return ombrix::Device::get_filesystems(true, true); },
                          .now_us = [] { return g_get_monotonic_time(); }};
}

Quorvin::Quorvin(IndicatorSources sources) : sources_(std::move(sources)) {
  // The indicator also works without an application object; the custom icon then counts as
  // switched off.
  if (App != nullptr)
    App->indicator = this;
  icon_name_ = kDefaultIcon;
  app_indicator_ = app_indicator_new(kId, icon_name_.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  app_indicator_set_status(app_indicator_, APP_INDICATOR_STATUS_ACTIVE);
  refresh_tray_icon();
  refresh_device_list();
  build_menu();
}

Quorvin::~Quorvin() {
  // Cleared only when it still points here, so that an indicator registered later is not lost.
  if (App != nullptr && App->indicator == this)
    App->indicator = nullptr;
  // Gives back the reference that app_indicator_new() returned.
  if (app_indicator_ != nullptr)
    g_object_unref(app_indicator_);
}

// ---- tray icon and device list -----------------------------------------------

void Quorvin::refresh_tray_icon() {
  const bool use_custom = App != nullptr && App->use_custom_tray_icon;
  const std::string path = App != nullptr ? App->custom_tray_icon_path : "";
  const auto custom = custom_tray_icon(use_custom, path);
  if (!custom) {
    set_default_tray_icon();
    return;
  }
  logging::log_msg("Setting custom tray icon");
  // The theme path goes first because the icon name set next is looked up there.
  set_icon_theme_path(custom->theme_path);
  app_indicator_set_icon_full(app_indicator_, custom->icon_name.c_str(), app_info::kDisplayName);
}

void Quorvin::set_default_tray_icon() {
  icon_name_ = kDefaultIcon;
  set_icon_theme_path(default_icon_theme_path());
  app_indicator_set_icon_full(app_indicator_, icon_name_.c_str(), app_info::kDisplayName);
}

// Without a panel that hosts the item the indicator library shows a status
// icon, and it then looks for the indicator's theme path in the default icon
// theme's search path with a scan that reads past the list's end when the
// path is not there. The path is made known to the theme first (the library
// would append it itself), so the scan always stops inside the list.
void Quorvin::set_icon_theme_path(const std::string& path) {
  // The search path is compared in absolute form: "images" with /opt/app as the working directory
  // becomes /opt/app/images. The indicator itself still gets the path as it was passed in.
  const std::string absolute =
      g_path_is_absolute(path.c_str())
          ? path
          : ombrix::glib::take_string(g_get_current_dir()) + G_DIR_SEPARATOR_S + path;
  GtkIconTheme* theme = gtk_icon_theme_get_default();
  gchar** search_path = nullptr;
  gint count = 0;
  gtk_icon_theme_get_search_path(theme, &search_path, &count);
  bool known = false;
  for (gint i = 0; i < count && !known; ++i)
    known = absolute == search_path[i];
  // GTK hands out a copy of the search path that the caller must free, while the default theme
  // belongs to GTK and is not released.
  g_strfreev(search_path);
  // Appending only a path that is not there yet keeps repeated icon changes from growing the list.
  if (!known)
    gtk_icon_theme_append_search_path(theme, absolute.c_str());
  app_indicator_set_icon_theme_path(app_indicator_, path.c_str());
}

void Quorvin::refresh_device_list() {
  device_list_ = sources_.read_devices();
  // A failed read becomes an empty list, so get_menu() can dereference device_list_ without a
  // check.
  if (!device_list_)
    device_list_ = std::make_shared<ombrix::DeviceList>();
  // Stamped after the read, so the time a slow read takes does not count towards the list's age.
  last_refresh_us_ = sources_.now_us();
}

void Quorvin::refresh_device_list_if_stale() {
  const int64_t threshold = sources_.now_us() - kMaxListAgeUs;
  // A missing list is read again whatever its time stamp says. A list exactly kMaxListAgeUs old is
  // still used, as the comparison is strict.
  if (!device_list_ || !last_refresh_us_ || *last_refresh_us_ < threshold)
    refresh_device_list();
}

void Quorvin::drop_device_list() {
  // Nothing is read here; the next submenu to be built does that. The unlock and lock handlers
  // call this because their action has changed the devices.
  device_list_.reset();
}

void Quorvin::set_device_list(ombrix::DeviceListPtr list) {
  device_list_ = std::move(list);
  // The list handed in counts as fresh from now on. A null one is replaced at the next staleness
  // check.
  last_refresh_us_ = sources_.now_us();
}

// ---- submenus -----------------------------------------------------------------

std::unique_ptr<DeviceMenu> Quorvin::get_menu(const std::string& action) {
  refresh_device_list_if_stale();
  auto menu = std::make_unique<DeviceMenu>();
  // "iso" and unknown actions have no handler, so their menus get no device rows.
  const auto handler = row_handler(action);
  if (handler) {
    for (const auto& row : menu_rows(*device_list_, action))
      menu->add_device_row(row, handler);
  }
  if (action == "iso")
    menu->add_mount_iso_row([this](Gtk::Window& window) { on_mount_iso(window); });
  menu->show_all();
  return menu;
}

DeviceMenu::RowHandler Quorvin::row_handler(const std::string& action) {
  using Handler = void (Quorvin::*)(const ombrix::DevicePtr&, Gtk::Window&);
  // Built once on the first call. The function returned captures this indicator by pointer and
  // must not be called after it is gone.
  static const std::vector<std::pair<std::string, Handler>> kHandlers = {
      {"open", &Quorvin::on_open},  {"mount", &Quorvin::on_mount},   {"unmount", &Quorvin::on_unmount},
      {"lock", &Quorvin::on_lock},  {"unlock", &Quorvin::on_unlock}, {"usage", &Quorvin::on_usage},
      {"eject", &Quorvin::on_eject}};
  for (const auto& [name, handler] : kHandlers) {
    if (name == action)
      return [this, handler](const ombrix::DevicePtr& dev, Gtk::Window& window) {
        (this->*handler)(dev, window);
      };
  }
  return {};
}

void Quorvin::rebuild_submenu(ActionItem& entry) {
  // A submenu replaced on its item is only detached; deleting it here takes
  // its rows and their hidden window with it.
  auto fresh = get_menu(entry.action);
  // The new submenu is attached before the assignment below deletes the old one, so the item never
  // points to a deleted menu.
  entry.item->set_submenu(*fresh);
  entry.submenu = std::move(fresh);
}

// ---- the top-level menu -------------------------------------------------------

namespace {

void add_separator(Gtk::Menu& menu) {
  // A managed widget belongs to the container it is added to, so nothing here deletes the items.
  menu.append(*Gtk::manage(new Gtk::SeparatorMenuItem()));
}

void set_item_image(Gtk::ImageMenuItem& item, const std::string& icon, const std::string& fallback) {
  // Shows the image even where the desktop's settings turn menu images off.
  item.set_always_show_image(true);
  auto* image = gtk_helper::get_shared_icon(icon, fallback, Quorvin::kImageSize, Quorvin::kImageDirectory);
  // An icon that is not found leaves the item with its label alone.
  if (image != nullptr)
    item.set_image(*Gtk::manage(image));
}

Gtk::MenuItem& add_plain_item(Gtk::Menu& menu, const std::string& label) {
  // The false turns mnemonics off, so an underscore in a label is shown as it is.
  auto* item = Gtk::manage(new Gtk::MenuItem(label, false));
  menu.append(*item);
  return *item;
}

} // namespace

Gtk::ImageMenuItem& Quorvin::add_action_item(const std::string& action, const std::string& label,
                                             const std::string& icon, const std::string& fallback,
                                             bool no_arrow_space) {
  auto* item = Gtk::manage(new Gtk::ImageMenuItem(label, false));
  menu_->append(*item);
  set_item_image(*item, icon, fallback);
  if (no_arrow_space)
    item->set_reserve_indicator(false);
  // The handler keeps the index, not a reference, because later push_back() calls may move the
  // entries of action_items_.
  const size_t index = action_items_.size();
  action_items_.push_back(ActionItem{action, item, nullptr});
  item->signal_activate().connect([this, index] { rebuild_submenu(action_items_[index]); });
  // Runs the handler just connected, so the item has its submenu before the menu is first opened.
  // This must come after both the push_back() and the connect().
  item->activate();
  return *item;
}

// Each add_action_item() call builds its submenu at once from the list the constructor has just
// read, so one read normally serves them all. The order of the calls is the order in the menu.
void Quorvin::build_menu() {
  menu_ = std::make_unique<Gtk::Menu>();
  add_action_item("open", _("Open"), "inode-directory", "locked.png", true);
  add_separator(*menu_);
  add_action_item("mount", _("Mount"), "", "drive-harddisk.svg", true);
  add_action_item("unmount", _("Unmount"), "media-eject", "", true);
  add_separator(*menu_);
  add_action_item("lock", _("Lock"), "", "locked.png", true);
  add_action_item("unlock", _("Unlock"), "", "unlocked.png", false);
  add_separator(*menu_);
  add_action_item("usage", _("Usage"), "disk-usage-analyzer", "disk-usage-analyzer.svg", false);
  add_separator(*menu_);
  add_action_item("iso", _("ISO"), "media-optical", "media-optical.png", false);
  add_separator(*menu_);

  auto* settings = Gtk::manage(new Gtk::ImageMenuItem(_("Settings"), false));
  menu_->append(*settings);
  set_item_image(*settings, "preferences-system", "settings.png");
  settings->signal_activate().connect([this] { btn_settings_clicked(); });
  add_separator(*menu_);

  add_plain_item(*menu_, _("About")).signal_activate().connect([this] { btn_about_clicked(); });
  add_plain_item(*menu_, _("Donate")).signal_activate().connect([this] { btn_donate_clicked(); });
  add_plain_item(*menu_, _("Exit")).signal_activate().connect([this] { btn_exit_clicked(); });

  app_indicator_set_menu(app_indicator_, menu_->gobj());
  menu_->show_all();
}

// The pointer is borrowed: the item belongs to menu_. Null means that no item was added for the
// action.
Gtk::ImageMenuItem* Quorvin::action_item(const std::string& action) const {
  for (const auto& entry : action_items_) {
    if (entry.action == action)
      return entry.item;
  }
  return nullptr;
}

// ---- Settings, About, Donate, Exit --------------------------------------------

void Quorvin::btn_settings_clicked() {
  SettingsWindow::open(nullptr);
}

void Quorvin::btn_about_clicked() {
  auto* about = new ombrix::AboutWindow();
  about->set_authors({std::string(app_info::kAuthorName) + ":" + app_info::kAuthorEmail});
  about->set_translators({});
  about->set_contributors({});
  about->set_third_party({});
  about->set_documenters({});
  about->set_artists({});
  about->set_donations({});
  about->set_program_name(app_info::kDisplayName);
  about->set_comments(_("Quorvin for Linux"));
  about->set_copyright(app_info::kCopyright);
  about->set_version(app_info::kVersion);
  about->set_logo(gtk_helper::get_shared_icon_pixbuf("disks", "disks.png", 128, kImageDirectory));
  about->set_license(
      "This program is free for personal and commercial use and comes with absolutely no warranty. "
      "You use this program entirely at your own risk.");
  about->set_website(app_info::kWebsite);
  about->set_website_label(app_info::kWebsitePlain);
  about->initialize();
  // The window frees itself on closing, which lets this handler return while it is still open.
  about->delete_when_closed();
  about->show_all();
}

void Quorvin::btn_donate_clicked() {
  // Lives on the stack, so it is destroyed as soon as run() returns.
  ombrix::DonationWindow donation;
  donation.show_all();
  donation.run();
}

void Quorvin::btn_exit_clicked() {
  if (App != nullptr)
    App->exit_app();
  // _exit() skips exit handlers, static destructors and the flushing of stdio buffers, so pending
  // output is written here first. It also ends the process before the main loop can return to
  // run(), which would call exit_app() a second time.
  std::fflush(nullptr);
  _exit(0);
}

} // namespace quorvin
