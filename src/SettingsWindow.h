// The tray's settings dialog: whether the tray shows a custom icon, and the
// path of that icon file.
//
// Every change goes to the application object and to the tray icon at once;
// the settings file is written when Close is pressed (and again when the
// tray exits). The window cannot be closed from its title bar.
#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/checkbutton.h>
#include <gtkmm/entry.h>
#include <gtkmm/window.h>

#include <string>

namespace quorvin {

class SettingsWindow : public Gtk::Window {
public:
  // Builds and shows the window.
  explicit SettingsWindow(Gtk::Window* parent);
  ~SettingsWindow() override;

  // A new window that deletes itself once Close has hidden it; the caller
  // keeps no pointer.
  static SettingsWindow* open(Gtk::Window* parent);

  // The folder the icon chooser starts in.
  std::string chooser_folder() const;
  // Runs the icon chooser; on accept the entry takes the chosen file.
  void select_icon_file();

  Gtk::CheckButton& custom_icon_check() { return chk_custom_icon_; }
  Gtk::Entry& custom_icon_entry() { return txt_custom_icon_; }
  Gtk::Button& select_button() { return btn_select_; }
  Gtk::Button& close_button() { return *btn_close_; }

private:
  void init_option_custom_icon();
  void create_actions();
  bool init_delayed();
  void on_icon_path_changed();
  void on_custom_icon_toggled();
  void on_close_clicked();
  void refresh_tray_icon();

  Gtk::Box vbox_main_{Gtk::ORIENTATION_VERTICAL, 6};
  Gtk::CheckButton chk_custom_icon_;
  Gtk::Box hbox_icon_{Gtk::ORIENTATION_HORIZONTAL, 6};
  Gtk::Entry txt_custom_icon_;
  Gtk::Button btn_select_;
  Gtk::Button* btn_close_ = nullptr;
  sigc::connection tmr_init_;
};

} // namespace quorvin
