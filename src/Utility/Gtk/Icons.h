// Images for menus, window icons and logos.
//
// An icon is looked up by name in the default icon theme first and, when the
// theme has none, read from an image file that the package installs below the
// shared data directory ("/usr/share/<directory>/<file>"). Nothing is cached:
// every call asks the theme and reads the file again, so a theme change or a
// newly installed file is seen at once. A missing icon is only logged; callers
// show their widget without an image.
#pragma once

#include <gdkmm/pixbuf.h>
#include <gtkmm/image.h>

#include <string>

namespace ombrix::gtk_helper {

// The directory the fallback files are read below; "/usr/share" unless a test
// or a relocated installation points it elsewhere.
const std::string& shared_icon_root();
void set_shared_icon_root(const std::string& root);

// A new image of exactly `size` x `size` pixels from the theme, else the file
// scaled into that square with its aspect ratio kept; null when neither
// loads. The caller owns the image (Gtk::manage it when adding it to a
// container).
Gtk::Image* get_shared_icon(const std::string& icon_name, const std::string& fallback_icon_file_name,
                            int size, const std::string& icon_directory);

// The same lookup, as a pixbuf.
Glib::RefPtr<Gdk::Pixbuf> get_shared_icon_pixbuf(const std::string& icon_name,
                                                 const std::string& fallback_file_name, int size,
                                                 const std::string& icon_directory);

// The program's own icon: the theme's "quorvin", else "pixmaps/quorvin<format>"
// with `format` ".png" or ".svg".
Glib::RefPtr<Gdk::Pixbuf> get_app_icon(int size, const std::string& format);

// A new image of a stock item ("gtk-about", "gtk-open", ...) at a stock size.
Gtk::Image* stock_image(const std::string& stock_id, Gtk::IconSize size);

} // namespace ombrix::gtk_helper
