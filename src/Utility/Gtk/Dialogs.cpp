/*
 * Runs short-lived dialogs that live on the stack, so their widgets are gone when the function
 * returns and callers handle only plain values. gtk_inputbox() builds its own dialog, while
 * gtk_messagebox(), and show_err_log() through it, use CustomMessageDialog. gtk_set_busy() calls
 * gtk_do_events() so that the new cursor can appear before the caller starts its long work.
 */
#include "Utility/Gtk/Dialogs.h"

#include "Utility/Gettext.h"
#include "Utility/Gtk/CustomMessageDialog.h"
#include "Utility/Logging.h"

#include <gdkmm/cursor.h>
#include <gtkmm/box.h>
#include <gtkmm/dialog.h>
#include <gtkmm/entry.h>
#include <gtkmm/label.h>
#include <gtkmm/main.h>

namespace ombrix::gtk_helper {

void gtk_messagebox(const std::string& title, const std::string& message, Gtk::Window* parent_window,
                    bool is_error) {
  CustomMessageDialog dialog(title, message, is_error ? Gtk::MESSAGE_ERROR : Gtk::MESSAGE_INFO, parent_window,
                             Gtk::BUTTONS_OK);
  dialog.run();
}

std::optional<std::string> gtk_inputbox(const std::string& title, const std::string& message,
                                        Gtk::Window* parent_window, bool password) {
  Gtk::Box vbox(Gtk::ORIENTATION_VERTICAL, 0);
  vbox.property_margin() = 0;
  Gtk::Label label(message);
  label.set_xalign(0);
  Gtk::Entry entry;
  entry.set_margin_top(3);
  entry.set_visibility(!password);

  Gtk::Dialog dialog(title, true);
  if (parent_window != nullptr)
    dialog.set_transient_for(*parent_window);
  // A height of -1 leaves it to the content.
  dialog.set_default_size(300, -1);
  vbox.pack_start(label, false, true, 0);
  vbox.pack_start(entry, false, true, 0);
  Gtk::Box* content = dialog.get_content_area();
  content->add(vbox);
  content->property_margin() = 6;
  dialog.add_button(_("OK"), Gtk::RESPONSE_OK);
  dialog.add_button(_("Cancel"), Gtk::RESPONSE_CANCEL);
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gtk_widget_set_margin_top(gtk_dialog_get_action_area(dialog.gobj()), 12);
  G_GNUC_END_IGNORE_DEPRECATIONS

  // Only the main Return key answers: the keypad's Enter is left to the entry,
  // so a passphrase typed on the keypad is not sent by accident.
  entry.signal_key_press_event().connect(
      [&dialog](GdkEventKey* event) {
        if (event->keyval != GDK_KEY_Return)
          return false;
        // This handler runs ahead of the entry's own, and returning true keeps the key from
        // reaching the entry.
        dialog.response(Gtk::RESPONSE_OK);
        return true;
      },
      false);

  dialog.show_all();
  const int response = dialog.run();
  std::string text = entry.get_text();
  dialog.hide();
  // Escape, like closing the window, answers RESPONSE_DELETE_EVENT rather than RESPONSE_CANCEL, so
  // it returns the text too.
  if (response == Gtk::RESPONSE_CANCEL)
    return std::nullopt;
  return text;
}

// Passing false keeps iteration() from waiting should the queue be empty by then. Handlers that
// keep queuing events prolong the loop.
void gtk_do_events() {
  while (Gtk::Main::events_pending())
    Gtk::Main::iteration(false);
}

void gtk_set_busy(bool busy, Gtk::Widget& win) {
  auto cursor = Gdk::Cursor::create(win.get_display(), busy ? Gdk::WATCH : Gdk::ARROW);
  if (auto window = win.get_window())
    window->set_cursor(cursor);
  gtk_do_events();
}

void show_err_log(Gtk::Window& parent, bool disable_log) {
  // Both no value and an empty text mean there is nothing to show, and no box opens.
  const std::optional<std::string> collected = logging::error_log_buffer();
  if (collected && !collected->empty())
    gtk_messagebox(_("Error"), *collected, &parent, true);
  // Done after the box has closed, and also when there was nothing to show.
  if (disable_log)
    logging::error_log_disable();
}

} // namespace ombrix::gtk_helper
