// The indicator on a desktop whose panel hosts no status notifier items: the
// indicator library then shows a plain status icon, and the tray icon must
// still change and change back without the library reading past the icon
// theme's search path (a fault the sanitizer build turns into a crash).
#include "Main.h"
#include "Quorvin.h"
#include "Utility/FileSystem.h"
#include "support/GtkDriver.h"
#include "support/PrivateSessionBus.h"
#include "support/TestBed.h"

#include <gtk/gtk.h>

#include <memory>

using namespace quorvin;
using namespace quorvin::test;

namespace {

std::vector<std::string> icon_search_path() {
  gchar** path = nullptr;
  gint count = 0;
  gtk_icon_theme_get_search_path(gtk_icon_theme_get_default(), &path, &count);
  std::vector<std::string> entries(path, path + count);
  g_strfreev(path);
  return entries;
}

bool contains(const std::vector<std::string>& entries, const std::string& wanted) {
  return std::find(entries.begin(), entries.end(), wanted) != entries.end();
}

TEST(TrayWithoutHostingPanel, TheStatusIconFollowsTheCustomIconAndBack) {
  QUORVIN_REQUIRE_GTK();
  // A bus on which nobody owns the status notifier watcher.
  PrivateSessionBus bus;
  ASSERT_EQ(bus.error(), "");
  ScopedEnv bus_env("DBUS_SESSION_BUS_ADDRESS", bus.address());
  ScratchDir icons;
  const std::string icon = icons / "my tray's icon.png";
  ASSERT_TRUE(ombrix::file_system::file_write(icon, "not really a picture"));

  Main app;
  App = &app;
  auto indicator = std::make_unique<Quorvin>(
      IndicatorSources{.read_devices = [] { return std::make_shared<ombrix::DeviceList>(); },
                       .now_us = [] { return int64_t{0}; }});
  settle(500);
  app.use_custom_tray_icon = true;
  app.custom_tray_icon_path = icon;
  indicator->refresh_tray_icon();
  settle(300);
  EXPECT_TRUE(contains(icon_search_path(), icons.path()));
  app.use_custom_tray_icon = false;
  indicator->refresh_tray_icon();
  settle(300);
  indicator.reset();
  App = nullptr;
  settle(100);
}

} // namespace
