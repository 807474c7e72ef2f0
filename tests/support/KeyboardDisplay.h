// A private X server that this process's GTK draws on while the object lives,
// for tests that press keys on their own windows as a user does.
//
// On the test bed's shared display the keyboard goes wherever another test
// last put the focus; here it reaches only this test's windows. Windows made
// while the object lives (a modal box made deep inside the code under test
// included) open on this server; the test bed's display is GTK's default
// again afterwards. There is no window manager, so press() first gives the
// window the keyboard, as a window manager gives it to a window that maps.
//
// The server and GTK's connection to it are started on first use and kept
// until the process ends: GTK 3 does not recover from closing a display (its
// stock images fail on the next one).
//
//   KeyboardDisplay keyboard;
//   QUORVIN_SKIP_UNLESS(keyboard.error());
//   run_later(100, [&] { keyboard.press(*find_toplevel<Box>(), "Return"); });
#pragma once

#include <gdk/gdk.h>
#include <gtkmm/window.h>

#include <string>

namespace quorvin::test {

class KeyboardDisplay {
public:
  KeyboardDisplay();
  ~KeyboardDisplay();
  KeyboardDisplay(const KeyboardDisplay&) = delete;
  KeyboardDisplay& operator=(const KeyboardDisplay&) = delete;

  // Empty when GTK draws on the server, else why it does not.
  const std::string& error() const;

  // Gives `window` the keyboard focus and presses and releases `key` (an X
  // key name such as "Return") through the server's test extension, as the
  // keyboard does. False when xdotool could not.
  bool press(Gtk::Window& window, const std::string& key) const;

private:
  GdkDisplay* previous_ = nullptr;
};

} // namespace quorvin::test
