#include "Utility/Gtk/Styles.h"

#include <gtkmm/cellrendererpixbuf.h>
#include <gtkmm/cellrenderertext.h>
#include <gtkmm/cssprovider.h>

namespace ombrix::gtk_helper {

namespace {

// Style classes made so far in this process; only the main thread touches it.
int style_counter = 0;

} // namespace

std::string gtk_apply_css(const std::vector<Gtk::Widget*>& widgets, const std::string& css_style) {
  auto provider = Gtk::CssProvider::create();
  const std::string style_class = "style_" + std::to_string(++style_counter);
  try {
    provider->load_from_data("." + style_class + " { " + css_style + " }");
  } catch (const Glib::Error& error) {
    // The provider keeps the rules it could parse; the rest is only reported.
    g_warning("%s", error.what().c_str());
  }
  for (Gtk::Widget* widget : widgets) {
    if (widget == nullptr)
      continue;
    auto context = widget->get_style_context();
    context->add_provider(provider, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    context->add_class(style_class);
  }
  return style_class;
}

void gtk_stripe_row(Gtk::CellRenderer& cell, bool odd_row, const std::string& odd_color,
                    const std::string& even_color) {
  const Glib::ustring color = odd_row ? odd_color : even_color;
  if (auto* text = dynamic_cast<Gtk::CellRendererText*>(&cell))
    text->property_background() = color;
  else if (dynamic_cast<Gtk::CellRendererPixbuf*>(&cell) != nullptr)
    cell.set_property("cell-background", color);
}

} // namespace ombrix::gtk_helper
