// An empty application window: titled, centred and modal, with one vertical
// box and nothing in it. The tray works from its panel menu alone and never
// shows it; it is where a main window would be built.
#pragma once

#include <gtkmm/box.h>
#include <gtkmm/window.h>

namespace quorvin {

class MainWindow : public Gtk::Window {
public:
  // Builds the window without showing it.
  MainWindow();
  ~MainWindow() override;

  static constexpr int kDefaultWidth = 650;
  static constexpr int kDefaultHeight = 500;

  // Ends the start-up timeout when one runs (nothing starts one).
  void init_delayed();

  Gtk::Box& main_box() { return vbox_main_; }

private:
  Gtk::Box vbox_main_{Gtk::ORIENTATION_VERTICAL, 0};
  sigc::connection tmr_init_;
};

} // namespace quorvin
