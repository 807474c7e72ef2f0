#include "DeviceMenu.h"

#include "Quorvin.h"
#include "Utility/Gettext.h"
#include "Utility/Gtk/Icons.h"

#include <gtkmm/imagemenuitem.h>

namespace quorvin {

namespace gtk_helper = ombrix::gtk_helper;

namespace {

// A row is made whole before it joins the menu: every change to a row that
// is already in a menu has the menu work out its size and style again, which
// for a hundred rows costs as much as the rest of the rebuild.
Gtk::ImageMenuItem& new_row(const std::string& label) {
  auto* item = Gtk::manage(new Gtk::ImageMenuItem(label, false));
  item->set_reserve_indicator(false);
  return *item;
}

void set_row_image(Gtk::ImageMenuItem& item, const Glib::RefPtr<Gdk::Pixbuf>& pixbuf) {
  item.set_always_show_image(true);
  if (pixbuf)
    item.set_image(*Gtk::manage(new Gtk::Image(pixbuf)));
}

Glib::RefPtr<Gdk::Pixbuf> lookup(const IconSpec& icon) {
  return gtk_helper::get_shared_icon_pixbuf(icon.theme_name, icon.fallback_file, Quorvin::kImageSize,
                                            Quorvin::kImageDirectory);
}

} // namespace

DeviceMenu::DeviceMenu() : hidden_window_(std::make_shared<Gtk::Window>()) {
  set_reserve_toggle_size(false);
}

// The indicator's menu exporter encodes a row's image again whenever the row
// changes, and taking the rows out of the menu changes each of them: without
// its image first, a row goes cheaply. A replaced submenu is detached from
// its item already, so no panel sees these rows any more.
DeviceMenu::~DeviceMenu() {
  for (Gtk::Widget* child : get_children()) {
    if (auto* item = dynamic_cast<Gtk::ImageMenuItem*>(child)) {
      G_GNUC_BEGIN_IGNORE_DEPRECATIONS
      gtk_image_menu_item_set_image(item->gobj(), nullptr);
      G_GNUC_END_IGNORE_DEPRECATIONS
    }
  }
}

void DeviceMenu::add_device_row(const MenuRow& row, RowHandler handler) {
  auto& item = new_row(row.label);
  if (row.image != RowImage::None)
    set_row_image(item, row_pixbuf(row.image));
  item.set_sensitive(row.sensitive);
  append(item);
  // The slot holds the window, so the window outlives every row; the copies
  // taken at activation keep device and window for a handler that runs on
  // while its submenu is replaced.
  item.signal_activate().connect([handler = std::move(handler), window = hidden_window_, dev = row.device] {
    const auto keep_handler = handler;
    const auto keep_window = window;
    const auto keep_device = dev;
    keep_handler(keep_device, *keep_window);
  });
  rows_.push_back(row);
}

void DeviceMenu::add_mount_iso_row(WindowHandler handler) {
  auto& item = new_row(_("Mount ISO..."));
  set_row_image(item, lookup({"media-optical", "media-optical.png"}));
  append(item);
  item.signal_activate().connect([handler = std::move(handler), window = hidden_window_] {
    const auto keep_handler = handler;
    const auto keep_window = window;
    keep_handler(*keep_window);
  });
}

Glib::RefPtr<Gdk::Pixbuf> DeviceMenu::row_pixbuf(RowImage image) {
  auto found = pixbufs_.find(image);
  if (found == pixbufs_.end())
    found = pixbufs_.emplace(image, lookup(icon_spec(image))).first;
  return found->second;
}

} // namespace quorvin
