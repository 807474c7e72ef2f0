// A real desktop panel for screenshots of an indicator's menu as users see
// it: xfce4-panel with its system tray plugin (which hosts
// StatusNotifierItems) on an X server and a session bus of its own, its
// settings in a private XDG_CONFIG_HOME (the xfconf channel file that the
// bus-activated xfconfd reads), driven with xdotool and photographed with
// ImageMagick's `import -window root`.
//
// The panel runs along the top of a small private screen with the tray as its
// only plugin, so the first item's icon is at (16, 16); the menu opens below
// it.
//
//   XfcePanel panel;                                  // check panel.error()
//   TrayProcess::Options options;
//   options.env = panel.environment();                // its DISPLAY and bus
//   TrayProcess tray(options);
//   ASSERT_TRUE(panel.wait_for_item());
//   ASSERT_TRUE(panel.open_menu());
//   panel.keys({"Down", "Right"});                    // opens the first submenu
//   EXPECT_TRUE(panel.wait_until_lit(125, 45, 90, 60)); // drawn beside the menu
//   std::string png = panel.screenshot("tray-menu");  // in output_dir()
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#define QUORVIN_REQUIRE_XFCE_PANEL() QUORVIN_SKIP_UNLESS(::quorvin::test::missing_xfce_panel())

namespace quorvin::test {

class PrivateDisplay;
class PrivateSessionBus;
class ScratchDir;
class TrayProcess;

// Empty when xfce4-panel, its tray plugin, Xvfb, xdotool and import are all
// there, else what is missing.
std::string missing_xfce_panel();

class XfcePanel {
public:
  using Duration = std::chrono::milliseconds;

  XfcePanel();
  ~XfcePanel();
  XfcePanel(const XfcePanel&) = delete;
  XfcePanel& operator=(const XfcePanel&) = delete;

  // Empty when the panel runs and hosts items, else why not.
  const std::string& error() const { return error_; }
  // DISPLAY and DBUS_SESSION_BUS_ADDRESS for the indicator to show here.
  std::map<std::string, std::optional<std::string>> environment() const;

  // Waits until an item has registered with the panel's tray (and gives the
  // panel a moment to draw its icon); restarts the panel every 4 s until one
  // has.
  bool wait_for_item(Duration wait = Duration(15000));
  // Clicks the first tray icon and waits for the menu to be drawn.
  bool open_menu();
  // Key presses sent to the open menu ("Down", "Right", "Escape" ...), then a
  // moment for it to redraw.
  bool keys(const std::vector<std::string>& names);
  // A PNG of the whole screen in output_dir(), as `name`.png; "" on failure.
  std::string screenshot(const std::string& name);
  // The mean brightness (0 black .. 1 white) of a screen area: the screen is
  // black where nothing is drawn, so an open menu shows as a bright area.
  std::optional<double> brightness(int x, int y, int width, int height);
  // Wait (bounded) until the area is bright (above 0.5: a menu is drawn
  // there) or dark (below 0.05: nothing is); the panel and the indicator
  // draw on their own time, which is late on a loaded machine.
  bool wait_until_lit(int x, int y, int width, int height, Duration wait = Duration(15000));
  bool wait_until_dark(int x, int y, int width, int height, Duration wait = Duration(15000));

private:
  bool start_panel();
  bool run_x(const std::vector<std::string>& argv);
  bool wait_for_brightness(int x, int y, int width, int height, bool lit, Duration wait);
  std::vector<std::string> registered_items();

  std::unique_ptr<ScratchDir> dir_;
  std::unique_ptr<PrivateDisplay> display_;
  std::unique_ptr<PrivateSessionBus> bus_;
  std::unique_ptr<TrayProcess> panel_;
  std::map<std::string, std::string> desktop_; // DISPLAY and XDG dirs of the panel and its bus
  std::string error_;
};

} // namespace quorvin::test
