/*
 * Keeps one private X server and one GDK connection to it for the whole process, and makes that
 * connection GTK's default display while a KeyboardDisplay lives. The constructor swaps the
 * default in and the destructor puts the earlier one back. error() and press() both work on the
 * shared connection.
 */
#include "support/KeyboardDisplay.h"

#include "support/PrivateDisplay.h"
#include "support/TestBed.h"

#include <gdk/gdkx.h>

namespace quorvin::test {

namespace {

struct KeyboardServer {
  PrivateDisplay server;
  GdkDisplay* display = nullptr;
  // Has to stay below server: members are initialized in the order they are declared, and this one
  // reads server.error().
  std::string error = server.error();

  KeyboardServer() {
    if (!error.empty())
      return;
    if (!have_command("xdotool")) {
      error = "needs the command xdotool";
      return;
    }
    display = gdk_display_open(server.name().c_str());
    if (display == nullptr)
      error = "GTK could not open the display " + server.name();
  }

  // Before the server ends: a connection that loses its server ends the
  // process.
  ~KeyboardServer() {
    if (display != nullptr)
      gdk_display_close(display);
  }
};

KeyboardServer& keyboard_server() {
  static KeyboardServer server;
  return server;
}

} // namespace

KeyboardDisplay::KeyboardDisplay() {
  GdkDisplay* display = keyboard_server().display;
  if (display == nullptr)
    return;
  GdkDisplayManager* manager = gdk_display_manager_get();
  // previous_ stays null when the private display is not open, so the destructor then leaves GTK's
  // default alone.
  previous_ = gdk_display_manager_get_default_display(manager);
  gdk_display_manager_set_default_display(manager, display);
}

KeyboardDisplay::~KeyboardDisplay() {
  if (previous_ != nullptr)
    gdk_display_manager_set_default_display(gdk_display_manager_get(), previous_);
}

const std::string& KeyboardDisplay::error() const {
  return keyboard_server().error;
}

bool KeyboardDisplay::press(Gtk::Window& window, const std::string& key) const {
  const KeyboardServer& keyboard = keyboard_server();
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window.gobj()));
  // A window that is not realized has no GdkWindow, and an id from another display would mean
  // nothing to this server.
  if (gdk_window == nullptr || gdk_window_get_display(gdk_window) != keyboard.display)
    return false;
  // The server has the window mapped before xdotool asks to focus it.
  gdk_display_sync(keyboard.display);
  const std::string xid = std::to_string(gdk_x11_window_get_xid(gdk_window));
  return keyboard.server.focus(xid) && keyboard.server.press(key);
}

} // namespace quorvin::test
