#include "support/GtkDriver.h"

#include <gdk/gdkx.h>
#include <glibmm/main.h>
#include <gtkmm/button.h>
#include <gtkmm/main.h>

#include <chrono>
#include <memory>
#include <thread>

namespace quorvin::test {

bool gtk_ready() {
  // The static initialiser runs once and its result is kept, so a failure is not tried again. The
  // kit and its arguments are static too and outlive this call.
  static const bool ready = [] {
    if (!have_display())
      return false;
    static int argc = 1;
    static char name[] = "quorvin-test";
    static char* args[] = {name, nullptr};
    static char** argv = args;
    static std::unique_ptr<Gtk::Main> kit;
    try {
      kit = std::make_unique<Gtk::Main>(argc, argv);
    } catch (const Glib::Error&) {
      return false;
    }
    return true;
  }();
  return ready;
}

std::string missing_gtk() {
  // The display is checked first, so that its more exact reason is given before the general one.
  std::string reason = missing_display();
  if (!reason.empty())
    return reason;
  return gtk_ready() ? "" : "GTK could not open the display";
}

void run_later(int delay_ms, std::function<void()> step) {
  Glib::signal_timeout().connect_once(std::move(step), delay_ms);
}

void settle(int ms) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < until) {
    // Each round empties the event queue without blocking, then sleeps 10 ms. The deadline is
    // checked only between rounds, so a slow handler can make the wait longer than asked.
    while (Gtk::Main::events_pending())
      Gtk::Main::iteration(false);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

bool settle_until(const std::function<bool()>& done, int bound_ms) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(bound_ms);
  for (;;) {
    while (Gtk::Main::events_pending())
      Gtk::Main::iteration(false);
    if (done())
      return true;
    if (std::chrono::steady_clock::now() >= until)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

Gtk::Window* find_window(const std::string& title) {
  // GTK lists hidden toplevels as well, hence the visibility test. When titles repeat, the first
  // one listed wins.
  for (Gtk::Window* window : Gtk::Window::list_toplevels())
    if (window->get_visible() && window->get_title() == title)
      return window;
  return nullptr;
}

namespace detail {

void collect_widgets(Gtk::Widget& root, std::vector<Gtk::Widget*>& found) {
  auto* container = GTK_IS_CONTAINER(root.gobj()) ? GTK_CONTAINER(root.gobj()) : nullptr;
  if (container == nullptr)
    return;
  // The children are gathered before the descent, so the recursion does not run inside GTK's own
  // walk of the container.
  std::vector<GtkWidget*> children;
  gtk_container_forall(
      container,
      [](GtkWidget* child, gpointer data) { static_cast<std::vector<GtkWidget*>*>(data)->push_back(child); },
      &children);
  for (GtkWidget* child : children) {
    // The wrapper carries the C++ type that find_all() tests. Each child is added before its own
    // descendants.
    Gtk::Widget* wrapped = Glib::wrap(child);
    found.push_back(wrapped);
    collect_widgets(*wrapped, found);
  }
}

} // namespace detail

Gtk::Widget* find_button(Gtk::Widget& root, const std::string& label) {
  for (Gtk::Button* button : find_all<Gtk::Button>(root))
    if (button->get_label() == label)
      return button;
  return nullptr;
}

namespace {

void put_key_event(GdkWindow* window, GdkEventType type, unsigned int keyval) {
  GdkDisplay* display = gdk_window_get_display(window);
  GdkEvent* event = gdk_event_new(type);
  // gdk_event_free() drops a reference to the window, so the event must own one.
  event->key.window = GDK_WINDOW(g_object_ref(window));
  event->key.send_event = TRUE;
  event->key.time = GDK_CURRENT_TIME;
  event->key.keyval = keyval;
  GdkKeymapKey* keys = nullptr;
  gint n_keys = 0;
  // The keycode and group come from the first keymap entry for this keyval. A character that the
  // layout lacks still goes out with its keyval, only without a keycode.
  if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), keyval, &keys, &n_keys) &&
      n_keys > 0) {
    event->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
    event->key.group = static_cast<guint8>(keys[0].group);
  }
  g_free(keys);
  gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(display)));
  // The event is handled before this call returns and does not pass through the X server, so a
  // sequence of keys keeps its order without a settle().
  gtk_main_do_event(event);
  gdk_event_free(event);
}

} // namespace

void send_key(Gtk::Widget& widget, unsigned int keyval) {
  Gtk::Widget* toplevel = widget.get_toplevel();
  GdkWindow* window = gtk_widget_get_window(toplevel->gobj());
  // A toplevel that is not realised has no GdkWindow, and the key is then dropped silently.
  if (window == nullptr)
    return;
  put_key_event(window, GDK_KEY_PRESS, keyval);
  put_key_event(window, GDK_KEY_RELEASE, keyval);
}

void type_text(Gtk::Widget& widget, const std::string& text) {
  // Steps by character rather than by byte, so a two-byte "é" makes one press and one release.
  for (const gchar* p = text.c_str(); *p != '\0'; p = g_utf8_next_char(p))
    send_key(widget, gdk_unicode_to_keyval(g_utf8_get_char(p)));
}

std::string stock_of(Gtk::Image& image) {
  gchar* stock = nullptr;
  // g_object_get() returns a copy of the string, which must be freed here.
  g_object_get(image.gobj(), "stock", &stock, nullptr);
  std::string id = stock != nullptr ? stock : "";
  g_free(stock);
  return id;
}

void accept_chooser_when(Gtk::FileChooserDialog& chooser, std::function<bool()> ready) {
  // The five seconds count from this call, not from the first check.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  auto check = [&chooser, ready, deadline] {
    // Returning false removes the timeout. The chooser must already be visible at the first check,
    // 20 ms on, or the polling ends without an answer.
    if (!chooser.get_visible())
      return false;
    if (ready()) {
      chooser.response(Gtk::RESPONSE_ACCEPT);
      return false;
    }
    if (std::chrono::steady_clock::now() < deadline)
      return true;
    ADD_FAILURE() << "the chooser never reached the wanted state";
    chooser.response(Gtk::RESPONSE_CANCEL);
    return false;
  };
  // Tracked, so the check ends with the chooser when something else (a
  // cancel of the test's own, say) has ended it first.
  Glib::signal_timeout().connect(sigc::track_obj(check, chooser), 20);
}

std::string screenshot(Gtk::Window& window, const std::string& name) {
  // Gives the window time to be mapped and drawn; before it is realised there is no X window to
  // capture.
  settle(300);
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window.gobj()));
  if (gdk_window == nullptr || !GDK_IS_X11_WINDOW(gdk_window))
    return "";
  const std::string path = output_dir() + "/" + name + ".png";
  // The import command of ImageMagick picks the window by its X id, so any other GDK backend gets
  // "".
  const std::string xid = std::to_string(gdk_x11_window_get_xid(gdk_window));
  if (run({"import", "-window", xid, path}) != 0)
    return "";
  return path;
}

} // namespace quorvin::test
