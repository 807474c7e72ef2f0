// The indicator's menu, its device submenus, the settings window and the main
// window as real widgets, in-process under the test bed's display: menu order
// and images, rows bound to their devices, the hidden window of a submenu,
// the staleness of the device list and the tray icon choice.
#include "Main.h"
#include "MainWindow.h"
#include "Quorvin.h"
#include "SettingsWindow.h"
#include "TrayIcon.h"
#include "Utility/FileSystem.h"
#include "Utility/Gtk/AboutWindow.h"
#include "Utility/Gtk/DonationWindow.h"
#include "Utility/Logging.h"
#include "support/DeviceRecords.h"
#include "support/GtkDriver.h"
#include "support/InProcessTray.h"
#include "support/MessageBoxes.h"

#include <gtkmm/entry.h>
#include <gtkmm/filechooserdialog.h>
#include <gtkmm/imagemenuitem.h>
#include <gtkmm/separatormenuitem.h>
#include <libayatana-appindicator/app-indicator.h>

using namespace quorvin;
using namespace quorvin::test;
namespace fs = ombrix::file_system;
using ombrix::Device;
using ombrix::DevicePtr;

namespace {

// The fixture builds an indicator in the test's own process on a fake source of devices and time,
// and the tests activate items or call handlers and then read the resulting widgets. The fake's
// device list, clock and read count show when the indicator reads again, while the settings in
// tray_->app are shared by the indicator and the settings window. Code that sets those fields
// directly has to call refresh_tray_icon() to see the icon change. Handlers that run a dialog
// block, so its answer is scheduled before the call.
DevicePtr make_device(ombrix::DeviceList& list, const std::string& kname, const std::string& type,
                      const std::string& fstype, const DevicePtr& parent = nullptr) {
  return add_device_record(list, kname, type, fstype, parent);
}

void mount(const DevicePtr& dev, const std::string& mount_point) {
  add_mount_entry(dev, mount_point);
}

// A disk with a mounted ext4 partition, a locked LUKS partition and an opened one.
ombrix::DeviceListPtr sample_devices() {
  // The parent links carry meaning: dm-0 under sda3 makes that partition an opened one, while sda2
  // has no child and counts as locked. Parents must be made first, as each child takes its
  // parent's record.
  auto list = std::make_shared<ombrix::DeviceList>();
  auto sda = make_device(*list, "sda", "disk", "");
  mount(make_device(*list, "sda1", "part", "ext4", sda), "/mnt/data");
  make_device(*list, "sda2", "part", "crypto_luks", sda);
  auto sda3 = make_device(*list, "sda3", "part", "crypto_luks", sda);
  mount(make_device(*list, "dm-0", "crypt", "ext4", sda3), "/media/secret");
  return list;
}

// The pointers are borrowed from the menu and must not be used once that menu is gone.
std::vector<Gtk::Widget*> children_of(Gtk::Menu& menu) {
  std::vector<Gtk::Widget*> children;
  for (Gtk::Widget* child : menu.get_children())
    children.push_back(child);
  return children;
}

std::string label_of(Gtk::Widget* widget) {
  auto* item = dynamic_cast<Gtk::MenuItem*>(widget);
  if (item == nullptr)
    return "?";
  // A separator is a menu item too, so it has to be recognised before the label is read. A widget
  // that is no menu item gives "?".
  if (dynamic_cast<Gtk::SeparatorMenuItem*>(widget) != nullptr)
    return "-";
  return item->get_label();
}

// The initialiser runs before main(), which registers the environment in time for googletest to
// set it up ahead of the first test. googletest owns the object, so nothing here deletes it.
const auto* const kHostingPanel = testing::AddGlobalTestEnvironment(new HostingPanelEnvironment);

class TrayWidgetsTest : public GtkTest {
protected:
  void SetUp() override {
    GtkTest::SetUp();
    // A skip in the base class only returns from the base's SetUp; without this check the
    // indicator would still be built with no display to use.
    if (IsSkipped())
      return;
    QUORVIN_REQUIRE_SESSION_BUS();
    tray_ = std::make_unique<InProcessTray>(sample_devices());
  }
  // googletest calls this after a skipped SetUp as well; tray_ is then null and reset() does
  // nothing.
  void TearDown() override { tray_.reset(); }

  // GTK lists hidden toplevels as well as shown ones, so a hidden window left behind by a submenu
  // is counted.
  size_t toplevel_count() { return Gtk::Window::list_toplevels().size(); }

  std::unique_ptr<InProcessTray> tray_;
};

TEST_F(TrayWidgetsTest, TopLevelMenuInOrderWithImagesWhereTheTableHasThem) {
  struct Row {
    std::string label;
    bool image;
    bool reserve_arrow_space;
  };
  // Both flags are part of the expectation: a row marked false for arrow space must have it
  // switched off, and a row marked true must be left at the toolkit's default.
  const std::vector<Row> expected = {
      {"Open", true, false},    {"-", false, true},    {"Mount", true, false}, {"Unmount", true, false},
      {"-", false, true},       {"Lock", true, false}, {"Unlock", true, true}, {"-", false, true},
      {"Usage", true, true},    {"-", false, true},    {"ISO", true, true},    {"-", false, true},
      {"Settings", true, true}, {"-", false, true},    {"About", false, true}, {"Donate", false, true},
      {"Exit", false, true},
  };
  const auto children = children_of(tray_->indicator().menu());
  ASSERT_EQ(children.size(), expected.size());
  // A plain item supplies the default at run time, so the test does not depend on what the
  // installed GTK uses.
  Gtk::MenuItem toolkit_default;
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(label_of(children[i]), expected[i].label) << i;
    auto* item = dynamic_cast<Gtk::MenuItem*>(children[i]);
    ASSERT_NE(item, nullptr);
    const bool reserves = expected[i].reserve_arrow_space ? toolkit_default.get_reserve_indicator() : false;
    EXPECT_EQ(item->get_reserve_indicator(), reserves) << expected[i].label;
    auto* image_item = dynamic_cast<Gtk::ImageMenuItem*>(children[i]);
    EXPECT_EQ(image_item != nullptr && image_item->get_image() != nullptr, expected[i].image)
        << expected[i].label;
    if (expected[i].image) {
      EXPECT_TRUE(image_item->get_always_show_image()) << expected[i].label;
    }
  }
  // The C pointers are compared, which proves that the indicator was given this very menu and not
  // one that looks like it.
  EXPECT_EQ(app_indicator_get_menu(tray_->indicator().app_indicator()), tray_->indicator().menu().gobj());
  EXPECT_STREQ(app_indicator_get_id(tray_->indicator().app_indicator()), "quorvin");
  EXPECT_EQ(app_indicator_get_category(tray_->indicator().app_indicator()),
            APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  EXPECT_EQ(app_indicator_get_status(tray_->indicator().app_indicator()), APP_INDICATOR_STATUS_ACTIVE);
}

TEST_F(TrayWidgetsTest, EveryActionItemHasItsSubmenuAfterOneDeviceRead) {
  EXPECT_EQ(tray_->fake.reads, 1) << "the seven builds at construction share one read";
  // The disk sda heads every list that is not empty. Below it come the devices the action fits:
  // unmount takes the mounted sda1 and dm-0, unlock only the locked sda2. The opened sda3 appears
  // in none, as dm-0 stands for its content.
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"open", {"sda", "sda1", "sda2", "dm-0"}},
      {"mount", {"sda", "sda2"}},
      {"unmount", {"sda", "sda1", "dm-0"}},
      {"lock", {"sda", "dm-0"}},
      {"unlock", {"sda", "sda2"}},
      {"usage", {"sda", "sda1", "dm-0"}},
      {"iso", {}},
  };
  for (const auto& [action, knames] : cases) {
    auto* item = tray_->indicator().action_item(action);
    ASSERT_NE(item, nullptr) << action;
    auto* submenu = dynamic_cast<DeviceMenu*>(item->get_submenu());
    ASSERT_NE(submenu, nullptr) << action;
    std::vector<std::string> listed;
    for (const auto& row : submenu->rows())
      listed.push_back(row.device->kname);
    EXPECT_EQ(listed, knames) << action;
    const auto widgets = children_of(*submenu);
    // The iso submenu has no device rows but one fixed item, hence the extra widget. The check is
    // fatal because the loop below uses the row index on the widgets.
    ASSERT_EQ(widgets.size(), knames.size() + (action == "iso" ? 1 : 0)) << action;
    // Widgets and rows run in step: the widget at i was made from the row at i, so its label,
    // sensitivity and image must match that record.
    for (size_t i = 0; i < submenu->rows().size(); ++i) {
      const MenuRow& row = submenu->rows()[i];
      auto* widget = dynamic_cast<Gtk::ImageMenuItem*>(widgets[i]);
      ASSERT_NE(widget, nullptr);
      EXPECT_EQ(widget->get_label(), row.label);
      EXPECT_EQ(widget->get_sensitive(), row.sensitive) << action << " " << row.device->kname;
      EXPECT_EQ(widget->get_image() != nullptr, row.image != RowImage::None)
          << action << " " << row.device->kname;
      EXPECT_FALSE(widget->get_reserve_indicator());
    }
    EXPECT_FALSE(submenu->get_reserve_toggle_size());
  }
  auto* iso = dynamic_cast<Gtk::ImageMenuItem*>(
      children_of(*tray_->indicator().action_item("iso")->get_submenu()).back());
  ASSERT_NE(iso, nullptr);
  EXPECT_EQ(iso->get_label(), "Mount ISO...");
  EXPECT_TRUE(iso->get_always_show_image());
  EXPECT_NE(iso->get_image(), nullptr);
}

TEST_F(TrayWidgetsTest, ARowHandsItsDeviceAndHiddenWindowToTheHandler) {
  auto menu = tray_->indicator().get_menu("mount");
  ASSERT_EQ(menu->rows().size(), 2u);
  EXPECT_FALSE(menu->hidden_window().get_visible());
  std::vector<std::pair<DevicePtr, Gtk::Window*>> calls;
  // A menu of the test's own takes a copy of a real row with a recording handler, so activating it
  // runs no mount.
  auto probe = std::make_unique<DeviceMenu>();
  probe->add_device_row(menu->rows()[1],
                        [&](const DevicePtr& dev, Gtk::Window& window) { calls.emplace_back(dev, &window); });
  auto* row = dynamic_cast<Gtk::MenuItem*>(children_of(*probe).front());
  ASSERT_NE(row, nullptr);
  row->activate();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].first, menu->rows()[1].device);
  // The window handed over belongs to the menu that holds the widget, not to the one the row
  // record came from.
  EXPECT_EQ(calls[0].second, &probe->hidden_window());

  // The program's own rows reach the real handler with their hidden window:
  // udisks cannot mount the sample device, and the failure box comes up over it.
  MessageBoxAnswerer boxes;
  // The second child is the widget of rows()[1], the locked partition sda2.
  dynamic_cast<Gtk::MenuItem*>(children_of(*menu)[1])->activate();
  ASSERT_EQ(boxes.boxes().size(), 1u);
  EXPECT_EQ(boxes.boxes()[0].text, "Error\n\nFailed to mount: " + menu->rows()[1].device->device);
  EXPECT_EQ(boxes.boxes()[0].parent, &menu->hidden_window());
}

TEST_F(TrayWidgetsTest, RebuildingASubmenuLeavesNoWindowBehind) {
  auto* item = tray_->indicator().action_item("unmount");
  // Taken after construction, so the windows of the submenus already built are part of the base
  // count.
  const size_t before = toplevel_count();
  // Every activation rebuilds the submenu. With one hidden window left per rebuild the count would
  // end 1000 too high, far too much to be mistaken for a stray window.
  for (int i = 0; i < 1000; ++i)
    item->activate();
  EXPECT_EQ(toplevel_count(), before);
  { auto spare = tray_->indicator().get_menu("open"); }
  // A menu that was never attached to an item must take its hidden window with it when its last
  // owner goes.
  EXPECT_EQ(toplevel_count(), before);
  ASSERT_NE(dynamic_cast<DeviceMenu*>(item->get_submenu()), nullptr);
}

// The fake clock moves only when the test moves it, so the age limit is tried to the microsecond
// without sleeping. From the first read the steps are 9 s, then exactly 10 s, then 10 s and 1 µs,
// and only the last one reads again.
TEST_F(TrayWidgetsTest, TheDeviceListIsReadAgainOnlyWhenStaleOrDropped) {
  constexpr int64_t kSecondUs = 1000 * 1000;
  static_assert(Quorvin::kMaxListAgeUs == 10 * kSecondUs, "a list is kept for ten seconds");
  ASSERT_EQ(tray_->fake.reads, 1);
  tray_->indicator().action_item("open")->activate();
  tray_->fake.now_us += Quorvin::kMaxListAgeUs - kSecondUs;
  tray_->indicator().action_item("mount")->activate();
  EXPECT_EQ(tray_->fake.reads, 1) << "younger than its age";
  tray_->fake.now_us += kSecondUs;
  tray_->indicator().action_item("mount")->activate();
  EXPECT_EQ(tray_->fake.reads, 1) << "exactly as old as its age is not yet stale";
  tray_->fake.now_us += 1;
  tray_->indicator().action_item("usage")->activate();
  EXPECT_EQ(tray_->fake.reads, 2) << "older than its age";
  tray_->indicator().drop_device_list();
  // Dropping leaves a null list, so the next activation has to read whatever the age of the old
  // one.
  EXPECT_EQ(tray_->indicator().device_list(), nullptr);
  tray_->indicator().action_item("lock")->activate();
  EXPECT_EQ(tray_->fake.reads, 3) << "dropped by an action";
  tray_->indicator().action_item("lock")->activate();
  // The read after the drop is kept like any other, so a second activation at the same time adds
  // none.
  EXPECT_EQ(tray_->fake.reads, 3);
}

TEST_F(TrayWidgetsTest, ADeviceThatAppearsLaterShowsUpInAFormerlyEmptySubmenu) {
  tray_->fake.devices = std::make_shared<ombrix::DeviceList>();
  // Changing the fake alone would show nothing, as the clock stands still and the list read at
  // construction is still young enough to be reused.
  tray_->indicator().drop_device_list();
  auto* item = tray_->indicator().action_item("unlock");
  item->activate();
  // The item keeps a submenu even when it has no rows; without one there would be nothing to look
  // into here.
  EXPECT_TRUE(children_of(*item->get_submenu()).empty());
  tray_->fake.devices = sample_devices();
  tray_->indicator().drop_device_list();
  item->activate();
  // The two rows are sda and its locked partition sda2. The submenu is fetched anew, because the
  // activation rebuilt it.
  EXPECT_EQ(children_of(*item->get_submenu()).size(), 2u);
}

TEST_F(TrayWidgetsTest, CustomIconIsLookedUpByNameInItsOwnDirectory) {
  ScratchDir icons;
  AppIndicator* ai = tray_->indicator().app_indicator();
  EXPECT_STREQ(app_indicator_get_icon(ai), "disks");
  EXPECT_EQ(app_indicator_get_icon_theme_path(ai), default_icon_theme_path());
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"my.png.png", "my"}, {"a.jpg.jpeg", "a"}, {"icon.gif", "icon.gif"}, {"tray.svg", "tray"}};
  // Each round ends on the default icon, so the next name can only come from its own refresh. The
  // icon is given as a name plus a directory: my.png.png in the scratch directory becomes "my"
  // with that directory as the theme path.
  for (const auto& [file, name] : cases) {
    write_file(icons / file, "image");
    tray_->app.use_custom_tray_icon = true;
    tray_->app.custom_tray_icon_path = icons / file;
    tray_->indicator().refresh_tray_icon();
    EXPECT_STREQ(app_indicator_get_icon(ai), name.c_str()) << file;
    EXPECT_EQ(app_indicator_get_icon_theme_path(ai), icons.path()) << file;
    tray_->app.use_custom_tray_icon = false;
    tray_->indicator().refresh_tray_icon();
    EXPECT_STREQ(app_indicator_get_icon(ai), "disks") << file;
    EXPECT_EQ(app_indicator_get_icon_theme_path(ai), default_icon_theme_path()) << file;
  }
  tray_->app.use_custom_tray_icon = true;
  tray_->app.custom_tray_icon_path = icons / "missing.png";
  tray_->indicator().refresh_tray_icon();
  // The option is on, yet a path without a file must give the default icon and not a name that
  // cannot be found.
  EXPECT_STREQ(app_indicator_get_icon(ai), "disks") << "a path naming no file";
}

// ---- settings window ------------------------------------------------------------

TEST_F(TrayWidgetsTest, SettingsWindowGreysThePathWhileTheOptionIsOff) {
  tray_->app.use_custom_tray_icon = false;
  SettingsWindow window(nullptr);
  EXPECT_TRUE(window.get_visible());
  EXPECT_TRUE(window.get_modal());
  EXPECT_FALSE(window.get_deletable());
  EXPECT_FALSE(window.get_resizable());
  EXPECT_EQ(window.get_title(), "Settings");
  // Part of the window's setup runs from the main loop after construction, so the loop gets 300 ms
  // before the widgets are read.
  settle(300);
  EXPECT_FALSE(window.custom_icon_check().get_active());
  EXPECT_FALSE(window.custom_icon_entry().get_sensitive());
  EXPECT_FALSE(window.select_button().get_sensitive());
  EXPECT_EQ(window.select_button().get_label(), " Select ");
  write_file(tray_->home / "mine.png", "image");
  // The path is entered while the option is still off, so that switching it on has a file to show
  // at once.
  window.custom_icon_entry().set_text(tray_->home / "mine.png");
  window.custom_icon_check().set_active(true);
  EXPECT_TRUE(tray_->app.use_custom_tray_icon);
  EXPECT_TRUE(window.custom_icon_entry().get_sensitive());
  EXPECT_TRUE(window.select_button().get_sensitive());
  EXPECT_STREQ(app_indicator_get_icon(tray_->indicator().app_indicator()), "mine");
  screenshot(window, "settings-window");
  window.custom_icon_check().set_active(false);
  // Nothing settles or closes in between: the handler of the check box itself has to refresh the
  // icon.
  EXPECT_STREQ(app_indicator_get_icon(tray_->indicator().app_indicator()), "disks") << "at once";
  EXPECT_EQ(app_indicator_get_icon_theme_path(tray_->indicator().app_indicator()), default_icon_theme_path());
}

TEST_F(TrayWidgetsTest, SettingsWindowHidesAPathNamingNoFile) {
  tray_->app.use_custom_tray_icon = true;
  tray_->app.custom_tray_icon_path = tray_->home / "gone.png";
  SettingsWindow window(nullptr);
  settle(300);
  // The entry shows nothing for a missing file, but filling it this way must not count as an edit,
  // or the stored path would be lost just by opening the window.
  EXPECT_EQ(window.custom_icon_entry().get_text(), "");
  EXPECT_EQ(tray_->app.custom_tray_icon_path, tray_->home / "gone.png") << "kept until the entry is edited";
  // Without an existing icon file the chooser starts in the system's icon directory.
  EXPECT_EQ(window.chooser_folder(), "/usr/share/icons/");

  write_file(tray_->home / "here.png", "image");
  tray_->app.custom_tray_icon_path = tray_->home / "here.png";
  // The folder is worked out at each call from the current setting, so the window opened earlier
  // already follows the new path.
  EXPECT_EQ(window.chooser_folder(), tray_->home.path());
}

TEST_F(TrayWidgetsTest, SettingsChooserStartsInTheFoldersAndCancelChangesNothing) {
  tray_->app.use_custom_tray_icon = true;
  tray_->app.custom_tray_icon_path = tray_->home / "gone.png";
  SettingsWindow window(nullptr);
  settle(200);
  std::string folder;
  // Scheduled first, because select_icon_file() runs the chooser and returns only once it is
  // answered. The callback may write to folder by reference, as that variable outlives the call.
  run_later(300, [&] {
    auto* chooser = find_toplevel<Gtk::FileChooserDialog>();
    ASSERT_NE(chooser, nullptr);
    EXPECT_EQ(chooser->get_title(), "Select Path");
    // The chooser takes its folder on its own time.
    EXPECT_TRUE(settle_until([&] { return !chooser->get_current_folder().empty(); }));
    folder = chooser->get_current_folder();
    chooser->response(Gtk::RESPONSE_CANCEL);
  });
  window.select_icon_file();
  // The slash is removed so that the comparison holds whether or not the chooser reports one.
  EXPECT_EQ(fs::remove_trailing_slash(folder), "/usr/share/icons");
  EXPECT_EQ(window.custom_icon_entry().get_text(), "");
  EXPECT_EQ(tray_->app.custom_tray_icon_path, tray_->home / "gone.png");

  write_file(tray_->home / "pick.png", "image");
  run_later(300, [&] {
    auto* chooser = find_toplevel<Gtk::FileChooserDialog>();
    ASSERT_NE(chooser, nullptr);
    const std::string pick = tray_->home / "pick.png";
    chooser->set_filename(pick);
    // The chooser takes a set file name on its own time too; accepting earlier could return
    // another selection or none.
    accept_chooser_when(*chooser, [chooser, pick] { return chooser->get_filename() == pick; });
  });
  window.select_icon_file();
  EXPECT_EQ(tray_->app.custom_tray_icon_path, tray_->home / "pick.png");
  EXPECT_STREQ(app_indicator_get_icon(tray_->indicator().app_indicator()), "pick");
}

TEST_F(TrayWidgetsTest, TypingChangesThePathAndIconWithoutWritingUntilClose) {
  tray_->app.use_custom_tray_icon = true;
  write_file(tray_->home / "ab.png", "image");
  SettingsWindow window(nullptr);
  settle(300);
  window.custom_icon_entry().grab_focus();
  // Typing goes through the entry's change handling key by key, so shorter, incomplete paths pass
  // through before the full one names a file.
  type_text(window.custom_icon_entry(), tray_->home / "ab.png");
  settle(100);
  EXPECT_EQ(tray_->app.custom_tray_icon_path, tray_->home / "ab.png");
  EXPECT_STREQ(app_indicator_get_icon(tray_->indicator().app_indicator()), "ab");
  EXPECT_EQ(app_indicator_get_icon_theme_path(tray_->indicator().app_indicator()), tray_->home.path());
  // Edits reach the settings in memory and the icon at once, but the file must not exist before
  // the window is closed.
  EXPECT_FALSE(fs::file_or_dir_exists(tray_->app.app_conf_path));

  // The save belongs to the close button's handler, so the file can be read as soon as this call
  // returns.
  window.close_button().clicked();
  EXPECT_FALSE(window.get_visible());
  EXPECT_EQ(read_file(tray_->app.app_conf_path).value_or("?"),
            "{\n  \"use_custom_tray_icon\" : \"true\",\n  \"custom_tray_icon_path\" : \"" +
                tray_->home / "ab.png" + "\"\n}");
}

TEST_F(TrayWidgetsTest, SettingsItemOpensAWindowThatGoesWithClose) {
  const size_t before = toplevel_count();
  tray_->indicator().btn_settings_clicked();
  auto* window = find_toplevel<SettingsWindow>();
  ASSERT_NE(window, nullptr);
  window->close_button().clicked();
  // Gives the main loop time to carry out a deletion put off until after the click; the window
  // pointer must not be used from here on.
  settle(100);
  EXPECT_EQ(find_toplevel<SettingsWindow>(), nullptr);
  EXPECT_EQ(toplevel_count(), before);
}

TEST_F(TrayWidgetsTest, AboutShowsTheProgramAndDonateRunsModally) {
  tray_->indicator().btn_about_clicked();
  auto* about = find_toplevel<ombrix::AboutWindow>();
  ASSERT_NE(about, nullptr);
  EXPECT_EQ(about->get_program_name(), "Quorvin");
  EXPECT_EQ(about->get_comments(), "Quorvin for Linux");
  EXPECT_EQ(about->get_version(), QUORVIN_VERSION);
  EXPECT_EQ(about->get_authors().size(), 1u);
  EXPECT_TRUE(about->get_translators().empty());
  EXPECT_TRUE(about->get_third_party().empty());
  EXPECT_TRUE(about->get_logo()) << "the logo from the installed images";
  EXPECT_NE(about->get_website(), "");
  EXPECT_NE(about->get_license(), "");
  about->close_button().clicked();
  settle(100);
  EXPECT_EQ(find_toplevel<ombrix::AboutWindow>(), nullptr);

  // Set from inside the dialog's own loop and checked after it: if the dialog never came up, or
  // came up without being modal, it stays false.
  bool shown = false;
  run_later(200, [&] {
    auto* donation = find_toplevel<ombrix::DonationWindow>();
    shown = donation != nullptr && donation->get_modal();
    if (donation != nullptr)
      donation->response(Gtk::RESPONSE_OK);
  });
  // Blocks until the scheduled response arrives, so the dialog must already be gone in the check
  // that follows.
  tray_->indicator().btn_donate_clicked();
  EXPECT_TRUE(shown);
  EXPECT_EQ(find_toplevel<ombrix::DonationWindow>(), nullptr);
}

// ---- main window ----------------------------------------------------------------

TEST_F(TrayWidgetsTest, MainWindowIsAnEmptyModalWindowThatIsNotShown) {
  // Built without a tray handler, and it stays hidden, since the constructor does not show it.
  MainWindow window;
  EXPECT_FALSE(window.get_visible());
  EXPECT_EQ(window.get_title(), std::string("Quorvin v") + QUORVIN_VERSION);
  EXPECT_TRUE(window.get_modal());
  int width = 0, height = 0;
  window.get_default_size(width, height);
  EXPECT_EQ(width, 650);
  EXPECT_EQ(height, 500);
  EXPECT_TRUE(window.main_box().get_children().empty());
  EXPECT_EQ(window.main_box().get_spacing(), 0);
  EXPECT_EQ(window.get_child(), &window.main_box());
  // Called directly, as a window that is never shown has nothing else to trigger it here; the call
  // only has to return without a failure.
  window.init_delayed();
}

} // namespace
