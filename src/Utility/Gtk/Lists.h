// Builders for list widgets: a tree view in a scrolled frame, its ready-made
// columns, two tree-view queries, and accessors that read or set a combo box
// by a column of its model.
//
// The column builders hand back the renderers they make through optional
// out-parameters; the renderers stay owned by their column.
#pragma once

#include <glibmm/object.h>
#include <gtkmm/cellrendererpixbuf.h>
#include <gtkmm/cellrenderertext.h>
#include <gtkmm/cellrenderertoggle.h>
#include <gtkmm/combobox.h>
#include <gtkmm/container.h>
#include <gtkmm/treemodel.h>
#include <gtkmm/treeview.h>
#include <gtkmm/treeviewcolumn.h>

#include <optional>
#include <string>

namespace ombrix::gtk_helper {

// A tree view with hinted alternating rows, expanders and tree lines, in an
// etched, expanding scrolled window added to `box`.
Gtk::TreeView* add_treeview(Gtk::Container& box, Gtk::SelectionMode selection_mode);

Gtk::TreeViewColumn* add_column_text(Gtk::TreeView& treeview, const std::string& title,
                                     Gtk::CellRendererText** cell_text = nullptr);
Gtk::TreeViewColumn* add_column_icon(Gtk::TreeView& treeview, const std::string& title,
                                     Gtk::CellRendererPixbuf** cell_pixbuf = nullptr);
Gtk::TreeViewColumn* add_column_icon_and_text(Gtk::TreeView& treeview, const std::string& title,
                                              Gtk::CellRendererPixbuf** cell_pixbuf = nullptr,
                                              Gtk::CellRendererText** cell_text = nullptr);
Gtk::TreeViewColumn* add_column_radio_and_text(Gtk::TreeView& treeview, const std::string& title,
                                               Gtk::CellRendererToggle** cell_radio = nullptr,
                                               Gtk::CellRendererText** cell_text = nullptr);
Gtk::TreeViewColumn* add_column_icon_radio_text(Gtk::TreeView& treeview, const std::string& title,
                                                Gtk::CellRendererPixbuf** cell_pixbuf = nullptr,
                                                Gtk::CellRendererToggle** cell_radio = nullptr,
                                                Gtk::CellRendererText** cell_text = nullptr);

// The number of top-level rows (child rows are not counted).
int gtk_treeview_model_count(const Glib::RefPtr<Gtk::TreeModel>& model);

// Detaches the model and attaches it again, so every row is rebuilt.
void gtk_treeview_redraw(Gtk::TreeView& treeview);

// Activates the first top-level row whose string in column `index` equals
// `val` exactly; false (and nothing changed) when no row does.
bool gtk_combobox_set_value(Gtk::ComboBox& combo, int index, const std::string& val);

// Column `index` of the active row, or the default without a model or an
// active row. A column holding no string at that row gives none.
std::optional<std::string> gtk_combobox_get_value(Gtk::ComboBox& combo, int index,
                                                  const std::string& default_value);
Glib::RefPtr<Glib::Object> gtk_combobox_get_selected_object(Gtk::ComboBox& combo, int index,
                                                            const Glib::RefPtr<Glib::Object>& default_value);
int gtk_combobox_get_value_enum(Gtk::ComboBox& combo, int index, int default_value);

} // namespace ombrix::gtk_helper
