// One device submenu of the indicator as widgets: a row per device with its
// label, image and sensitivity, each bound to its handler with its device
// and the submenu's hidden window.
//
// The hidden window is the parent of the dialogs that a row's handler
// raises. The menu and every row share it, and a running handler holds it
// too, so it lives exactly as long as the rows (or the handler) need it and
// goes when the submenu is replaced.
#pragma once

#include "MenuRows.h"

#include <gtkmm/menu.h>
#include <gtkmm/window.h>

#include <gdkmm/pixbuf.h>

#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace quorvin {

class DeviceMenu : public Gtk::Menu {
public:
  using RowHandler = std::function<void(const ombrix::DevicePtr&, Gtk::Window&)>;
  using WindowHandler = std::function<void(Gtk::Window&)>;

  DeviceMenu();
  ~DeviceMenu() override;

  void add_device_row(const MenuRow& row, RowHandler handler);
  // The "Mount ISO..." row.
  void add_mount_iso_row(WindowHandler handler);

  Gtk::Window& hidden_window() { return *hidden_window_; }
  const std::vector<MenuRow>& rows() const { return rows_; }

private:
  // Each image is looked up once per submenu and shared by its rows.
  Glib::RefPtr<Gdk::Pixbuf> row_pixbuf(RowImage image);

  std::shared_ptr<Gtk::Window> hidden_window_;
  std::map<RowImage, Glib::RefPtr<Gdk::Pixbuf>> pixbufs_;
  std::vector<MenuRow> rows_;
};

} // namespace quorvin
