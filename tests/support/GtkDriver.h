// Driving real GTK widgets from tests under the test bed's Xvfb.
//
// GTK is initialised once per test executable, on first use. Modal dialogs
// are driven from inside their own run: a test schedules a step with
// run_later(), which then finds the dialog among the toplevels, types into it
// with real key events, presses its buttons or closes it.
#pragma once

#include "support/TestBed.h"

#include <gtkmm/container.h>
#include <gtkmm/filechooserdialog.h>
#include <gtkmm/image.h>
#include <gtkmm/window.h>

#include <functional>
#include <string>
#include <vector>

#define QUORVIN_REQUIRE_GTK() QUORVIN_SKIP_UNLESS(::quorvin::test::missing_gtk())

namespace quorvin::test {

// Initialises GTK when there is a display; false without one.
bool gtk_ready();
std::string missing_gtk();

// Runs `step` from the main loop after `delay_ms`.
void run_later(int delay_ms, std::function<void()> step);

// Dispatches events for about `ms` milliseconds, so windows map and draw.
void settle(int ms = 150);
// Dispatches events until `done` holds, at most for `bound_ms` milliseconds
// (what a widget does on its own time is late on a loaded machine); answers
// whether it came to hold.
bool settle_until(const std::function<bool()>& done, int bound_ms = 15000);

// The visible toplevel with this title, or null.
Gtk::Window* find_window(const std::string& title);

// The visible toplevel of type T, or null.
template <typename T> T* find_toplevel() {
  for (Gtk::Window* window : Gtk::Window::list_toplevels())
    if (auto* typed = dynamic_cast<T*>(window); typed != nullptr && window->get_visible())
      return typed;
  return nullptr;
}

// Every widget of type T below `container`, internal children included, depth
// first.
template <typename T> std::vector<T*> find_all(Gtk::Widget& root);

// The first button below `root` whose label is `label` (mnemonics as written).
Gtk::Widget* find_button(Gtk::Widget& root, const std::string& label);

// A key press and release of `keyval` delivered through the widget's
// toplevel, as the keyboard would deliver it.
void send_key(Gtk::Widget& widget, unsigned int keyval);
void type_text(Gtk::Widget& widget, const std::string& text);

// The stock id an image shows ("gtk-dialog-error" ...), or "".
std::string stock_of(Gtk::Image& image);

// Waits (bounded) inside the chooser's run until `ready` holds, then answers
// ACCEPT; CANCEL (and a test failure) when it never does.
void accept_chooser_when(Gtk::FileChooserDialog& chooser, std::function<bool()> ready);

// Writes a PNG of the window (as drawn on the X server) to output_dir() and
// answers its path; "" when that failed.
std::string screenshot(Gtk::Window& window, const std::string& name);

// Tests of real widgets: skipped without a display.
class GtkTest : public ::testing::Test {
protected:
  void SetUp() override { QUORVIN_REQUIRE_GTK(); }
};

namespace detail {
void collect_widgets(Gtk::Widget& root, std::vector<Gtk::Widget*>& found);
}

template <typename T> std::vector<T*> find_all(Gtk::Widget& root) {
  std::vector<Gtk::Widget*> widgets;
  detail::collect_widgets(root, widgets);
  std::vector<T*> found;
  for (Gtk::Widget* widget : widgets)
    if (auto* typed = dynamic_cast<T*>(widget))
      found.push_back(typed);
  return found;
}

} // namespace quorvin::test
