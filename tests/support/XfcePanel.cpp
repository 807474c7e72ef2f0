/*
 * Builds a private desktop in order: scratch directory, X server, panel settings, session bus and
 * last the panel, which needs all the others. The first failure is kept in error_, which is never
 * cleared, and the methods that drive or photograph the screen then return at once. Clicks, keys
 * and pictures are external commands run against the private display, while item registration is
 * read over the bus with gdbus. Nothing reports that a window has been drawn, so the methods sleep
 * for a fixed time or poll until a deadline.
 */
#include "support/XfcePanel.h"

#include "support/PrivateDisplay.h"
#include "support/PrivateSessionBus.h"
#include "support/TestBed.h"
#include "support/TrayProcess.h"

#include <cstdio>
#include <thread>

namespace quorvin::test {

namespace {

constexpr auto kRestartEvery = std::chrono::milliseconds(4000);
constexpr const char* kScreenSize = "800x400x24";
// The middle of a square icon in the 32-pixel panel at the screen's top left corner; it must move
// with the size and position in kPanelChannel.
constexpr int kIconX = 16;
constexpr int kIconY = 16;
constexpr const char* kTrayPlugin = "/usr/share/xfce4/panel/plugins/systray.desktop";

// One panel along the top edge, 32 pixels high, with the tray as its only
// plugin.
constexpr const char* kPanelChannel = R"(<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=6;x=0;y=0"/>
      <property name="length" type="uint" value="100"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="size" type="uint" value="32"/>
      <property name="plugin-ids" type="array">
        <value type="int" value="1"/>
      </property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="systray"/>
  </property>
</channel>
)";

void pause(int ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

} // namespace

// Names only the first thing found missing, commands before the plugin file.
std::string missing_xfce_panel() {
  for (const char* command : {"xfce4-panel", "Xvfb", "xdotool", "import", "convert", "dbus-daemon", "gdbus"})
    if (!have_command(command))
      return std::string("needs the command ") + command;
  if (!read_file(kTrayPlugin))
    return "needs the xfce4-panel tray plugin (" + std::string(kTrayPlugin) + ")";
  return "";
}

XfcePanel::XfcePanel() : dir_(std::make_unique<ScratchDir>("quorvin-xfce")) {
  // Each early return leaves the later pointers null, so a method that uses display_ or bus_ has
  // to check error_ or the pointer first.
  if ((error_ = missing_xfce_panel()) != "")
    return;
  // A screen of our own, so that no other test's window is in the picture.
  display_ = std::make_unique<PrivateDisplay>(kScreenSize);
  if ((error_ = display_->error()) != "")
    return;
  const std::string config = *dir_ / "config";
  const std::string channel_dir = config + "/xfce4/xfconf/xfce-perchannel-xml";
  run({"mkdir", "-p", channel_dir, *dir_ / "cache"});
  // Written before the bus exists, so that xfconfd finds the layout whenever it is activated.
  write_file(channel_dir + "/xfce4-panel.xml", kPanelChannel);
  desktop_ = {
      {"DISPLAY", display_->name()}, {"XDG_CONFIG_HOME", config}, {"XDG_CACHE_HOME", *dir_ / "cache"}};
  // xfconfd is activated on this bus and reads the channel from the
  // daemon's environment.
  bus_ = std::make_unique<PrivateSessionBus>(desktop_);
  if (!bus_->error().empty()) {
    error_ = bus_->error();
    return;
  }
  start_panel();
}

// Starts xfce4-panel and waits until its tray plugin owns the watcher name.
bool XfcePanel::start_panel() {
  // Without this, the assignment below would construct the new TrayProcess before destroying the
  // old one, and a restart would have two at once.
  panel_.reset();
  TrayProcess::Options options;
  options.binary = "/usr/bin/xfce4-panel";
  options.args = {"--disable-wm-check"};
  options.isolate = false;
  for (const auto& [name, value] : desktop_)
    options.env[name] = value;
  options.env["DBUS_SESSION_BUS_ADDRESS"] = bus_->address();
  options.env["SESSION_MANAGER"] = std::nullopt;
  panel_ = std::make_unique<TrayProcess>(options);
  if (!panel_->started()) {
    error_ = "xfce4-panel did not start: " + panel_->start_error();
    return false;
  }
  // At most 200 rounds with 50 ms between them: 10 s of pauses, plus the time the gdbus calls
  // take. A panel that has exited ends the wait early.
  for (int i = 0; i < 200; ++i) {
    std::string out;
    run({"gdbus", "call", "--address", bus_->address(), "--dest", "org.freedesktop.DBus", "--object-path",
         "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.NameHasOwner",
         "org.kde.StatusNotifierWatcher"},
        &out);
    // gdbus prints the reply as (true,) or (false,).
    if (out.find("true") != std::string::npos)
      return true;
    if (!panel_->running())
      break;
    pause(50);
  }
  error_ = "xfce4-panel hosts no status notifier items: " + panel_->std_err();
  return false;
}

// The panel is a client of both the bus and the display, so it goes first. The scratch directory
// outlives all three, as members are destroyed after this body. The destructor is defined here
// because unique_ptr needs the complete types that the header only declares.
XfcePanel::~XfcePanel() {
  panel_.reset();
  bus_.reset();
  display_.reset();
}

// Can be called after a failed constructor: a display or bus that was never made gives an empty
// value.
std::map<std::string, std::optional<std::string>> XfcePanel::environment() const {
  return {{"DISPLAY", display_ ? display_->name() : ""},
          {"DBUS_SESSION_BUS_ADDRESS", bus_ ? bus_->address() : ""}};
}

// Dereferences bus_, so callers must have seen an empty error_. Output without quotes, as when no
// item is registered, gives an empty list.
std::vector<std::string> XfcePanel::registered_items() {
  std::string out;
  run({"gdbus", "call", "--address", bus_->address(), "--dest", "org.kde.StatusNotifierWatcher",
       "--object-path", "/StatusNotifierWatcher", "--method", "org.freedesktop.DBus.Properties.Get",
       "org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems"},
      &out);
  // (<[':1.6/org/ayatana/NotificationItem/x']>,)
  std::vector<std::string> items;
  for (size_t start = out.find('\''); start != std::string::npos; start = out.find('\'', start + 1)) {
    const size_t end = out.find('\'', start + 1);
    if (end == std::string::npos)
      break;
    items.push_back(out.substr(start + 1, end - start - 1));
    // Continues from the closing quote, so that it is not taken for the next opening one. In
    // 'a','b' the quotes are at 0, 2, 4 and 6: the first item lies between 0 and 2, and the search
    // from 3 finds 4.
    start = end;
  }
  return items;
}

// Asks for the items before looking at the clock, so an item already there counts even with a zero
// wait. The deadline is checked once a round, so a restart under way can run past it.
bool XfcePanel::wait_for_item(Duration wait) {
  if (!error_.empty())
    return false;
  const auto start = std::chrono::steady_clock::now();
  auto next_restart = start + kRestartEvery;
  while (registered_items().empty()) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= start + wait)
      return false;
    // An indicator that lost its first registration (see Panel::discover_item)
    // registers again when the watcher comes back.
    if (now >= next_restart) {
      std::fprintf(stderr, "XfcePanel: no item has registered yet; restarting xfce4-panel\n");
      if (!start_panel())
        return false;
      // Counted from the end of the restart, so that the time start_panel took does not shorten
      // the new panel's 4 s.
      next_restart = std::chrono::steady_clock::now() + kRestartEvery;
    }
    pause(50);
  }
  pause(500);
  return true;
}

// The error check also protects display_, which is null when the constructor stopped early.
bool XfcePanel::run_x(const std::vector<std::string>& argv) {
  if (!error_.empty())
    return false;
  return display_->run(argv) == 0;
}

// True means that xdotool succeeded, not that a menu appeared; wait_until_lit can confirm that.
bool XfcePanel::open_menu() {
  const bool clicked =
      run_x({"xdotool", "mousemove", std::to_string(kIconX), std::to_string(kIconY), "click", "1"});
  pause(700);
  return clicked;
}

bool XfcePanel::keys(const std::vector<std::string>& names) {
  std::vector<std::string> argv = {"xdotool", "key", "--delay", "100"};
  argv.insert(argv.end(), names.begin(), names.end());
  const bool sent = run_x(argv);
  pause(700);
  return sent;
}

std::string XfcePanel::screenshot(const std::string& name) {
  const std::string path = output_dir() + "/" + name + ".png";
  return run_x({"import", "-window", "root", path}) ? path : "";
}

std::optional<double> XfcePanel::brightness(int x, int y, int width, int height) {
  // Kept in the scratch directory and overwritten by each call, so polling leaves no pictures in
  // output_dir().
  const std::string shot = *dir_ / "brightness.png";
  if (!run_x({"import", "-window", "root", shot}))
    return std::nullopt;
  std::string out;
  // ImageMagick geometry, size before offset: x 125, y 45, width 90 and height 60 give
  // 90x60+125+45.
  const std::string area = std::to_string(width) + "x" + std::to_string(height) + "+" + std::to_string(x) +
                           "+" + std::to_string(y);
  if (run({"convert", shot, "-crop", area, "+repage", "-colorspace", "Gray", "-format", "%[fx:mean]",
           "info:"},
          &out) != 0)
    return std::nullopt;
  return std::stod(out);
}

bool XfcePanel::wait_until_lit(int x, int y, int width, int height, Duration wait) {
  return wait_for_brightness(x, y, width, height, true, wait);
}

bool XfcePanel::wait_until_dark(int x, int y, int width, int height, Duration wait) {
  return wait_for_brightness(x, y, width, height, false, wait);
}

// Measures at least once, even with a zero wait. A failed measurement counts as not there yet and
// is tried again. A mean between the limits, such as 0.3, is neither lit nor dark, so a half-drawn
// menu satisfies neither wait.
bool XfcePanel::wait_for_brightness(int x, int y, int width, int height, bool lit, Duration wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    if (const std::optional<double> mean = brightness(x, y, width, height))
      if (lit ? *mean > 0.5 : *mean < 0.05)
        return true;
    if (std::chrono::steady_clock::now() >= deadline)
      return false;
    pause(100);
  }
}

} // namespace quorvin::test
