/*
 * Resolves an icon name to a picture in two steps, theme then file, where each loader turns a Glib
 * error into an empty pointer so the steps chain by a plain null test. The pixbuf and program-icon
 * lookups are layers over the image lookup and so share its fallback and logging. The fallback
 * path starts with one process-wide root string, so changing the root affects later lookups only.
 * Stock images take neither step.
 */
#include "Utility/Gtk/Icons.h"

#include "Utility/AppInfo.h"
#include "Utility/Gettext.h"
#include "Utility/Logging.h"

#include <gtkmm/icontheme.h>

#include <memory>

namespace ombrix::gtk_helper {

namespace {

// The string is made on the first call and handed out by mutable reference, which is how the
// setter replaces it.
std::string& icon_root() {
  static std::string root = "/usr/share";
  return root;
}

Glib::RefPtr<Gdk::Pixbuf> load_from_theme(const std::string& icon_name, int size) {
  // An empty name skips the theme, so the caller goes straight to the file.
  if (icon_name.empty())
    return {};
  try {
    return Gtk::IconTheme::get_default()->load_icon(icon_name, size, Gtk::ICON_LOOKUP_FORCE_SIZE);
  } catch (const Glib::Error&) {
    // A theme without the icon is the normal case; the file decides then.
    return {};
  }
}

Glib::RefPtr<Gdk::Pixbuf> load_from_file(const std::string& path, int size) {
  try {
    // The last argument keeps the proportions: a 200x100 file asked for at 48 comes out as 48x24.
    return Gdk::Pixbuf::create_from_file(path, size, size, true);
  } catch (const Glib::Error& error) {
    logging::log_error(error.what());
    return {};
  }
}

} // namespace

const std::string& shared_icon_root() {
  return icon_root();
}

void set_shared_icon_root(const std::string& root) {
  icon_root() = root;
}

Gtk::Image* get_shared_icon(const std::string& icon_name, const std::string& fallback_icon_file_name,
                            int size, const std::string& icon_directory) {
  Glib::RefPtr<Gdk::Pixbuf> pixbuf = load_from_theme(icon_name, size);
  // Built even when the theme has the icon, because the error message below needs it too. Root
  // "/usr/share", directory "pixmaps" and file "a.png" give "/usr/share/pixmaps/a.png".
  const std::string fallback_path = icon_root() + "/" + icon_directory + "/" + fallback_icon_file_name;
  if (!pixbuf)
    pixbuf = load_from_file(fallback_path, size);
  if (pixbuf)
    return new Gtk::Image(pixbuf);
  logging::log_error(std::string(_("Missing Icon")) + ": '" + icon_name + "', '" + fallback_path + "'");
  return nullptr;
}

Glib::RefPtr<Gdk::Pixbuf> get_shared_icon_pixbuf(const std::string& icon_name,
                                                 const std::string& fallback_file_name, int size,
                                                 const std::string& icon_directory) {
  // The image is only a carrier here and is deleted on return; the pixbuf outlives it through the
  // reference the result holds.
  std::unique_ptr<Gtk::Image> image(get_shared_icon(icon_name, fallback_file_name, size, icon_directory));
  if (!image)
    return {};
  return image->get_pixbuf();
}

Glib::RefPtr<Gdk::Pixbuf> get_app_icon(int size, const std::string& format) {
  return get_shared_icon_pixbuf(app_info::kProgramName, app_info::kProgramName + format, size, "pixmaps");
}

Gtk::Image* stock_image(const std::string& stock_id, Gtk::IconSize size) {
  // Stock items are deprecated in GTK 3 but still map to the theme's icons
  // ("gtk-open" -> "document-open"), which plain icon names do not.
  auto* image = new Gtk::Image();
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gtk_image_set_from_stock(image->gobj(), stock_id.c_str(), static_cast<GtkIconSize>(int(size)));
  G_GNUC_END_IGNORE_DEPRECATIONS
  return image;
}

} // namespace ombrix::gtk_helper
