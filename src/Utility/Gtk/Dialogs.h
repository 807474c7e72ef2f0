// The one-call modal boxes of both programs and the helpers that keep the
// user interface responsive around long work.
//
// Every box here runs a nested main loop: other handlers of the program
// (menu items, timeouts) may run while it is open, so callers must not hold
// state those handlers change.
#pragma once

#include <gtkmm/widget.h>
#include <gtkmm/window.h>

#include <optional>
#include <string>

namespace ombrix::gtk_helper {

// An error (or information) box with an Ok button; returns once it is closed.
void gtk_messagebox(const std::string& title, const std::string& message, Gtk::Window* parent_window,
                    bool is_error);

// A one-line input box with OK and Cancel, the entry masked when `password`
// is set. Return in the entry answers OK (the keypad's Enter does not). Cancel
// gives none; OK, Return or closing the window give the text, maybe "".
std::optional<std::string> gtk_inputbox(const std::string& title, const std::string& message,
                                        Gtk::Window* parent_window, bool password);

// Dispatches every pending event and returns; never blocks.
void gtk_do_events();

// A watch cursor on the widget's window while busy, the arrow otherwise. A
// widget that is not realised keeps its cursor.
void gtk_set_busy(bool busy, Gtk::Widget& win);

// Shows the collected error lines, if any, in an error box; then ends the
// collection when `disable_log` is set.
void show_err_log(Gtk::Window& parent, bool disable_log);

} // namespace ombrix::gtk_helper
