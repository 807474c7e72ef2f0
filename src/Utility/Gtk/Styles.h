// A little styling for chosen widgets: CSS rules scoped to the widgets they
// are given, and the background colours of striped tree-view rows.
#pragma once

#include <gtkmm/cellrenderer.h>
#include <gtkmm/widget.h>

#include <string>
#include <vector>

namespace ombrix::gtk_helper {

// Applies CSS declarations (no selector, no braces) to exactly these widgets:
// each call makes a style class of its own, "style_1", "style_2", ..., so the
// rules of one call never reach the widgets of another. Answers the class.
std::string gtk_apply_css(const std::vector<Gtk::Widget*>& widgets, const std::string& css_style);

// Gives a text or pixbuf renderer the background of an odd or an even row;
// other renderers are left alone. The colours are any text GTK parses.
void gtk_stripe_row(Gtk::CellRenderer& cell, bool odd_row, const std::string& odd_color,
                    const std::string& even_color);

} // namespace ombrix::gtk_helper
