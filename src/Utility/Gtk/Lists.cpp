/*
 * Assembles tree views from small packing helpers and reads combo boxes through the raw values of
 * their models. Each column builder appends one column and packs its renderers in display order,
 * but binds none of them to model data; the caller does that with the renderers it gets back. The
 * combo accessors share a checked cell read, then test the type of the value themselves, so a
 * column of an unexpected type is handled without a failed cast. They differ in what such a column
 * yields, which callers must keep in mind.
 */
#include "Utility/Gtk/Lists.h"

#include <gtkmm/scrolledwindow.h>

namespace ombrix::gtk_helper {

namespace {

constexpr int kRendererPadding = 2;

// The view owns the column, and columns appear in the order in which they are added.
Gtk::TreeViewColumn* append_column(Gtk::TreeView& treeview, const std::string& title) {
  auto* column = Gtk::manage(new Gtk::TreeViewColumn(title));
  treeview.append_column(*column);
  return column;
}

// Packing without expansion leaves spare column width unused by the cell. A caller that passes
// null for `out` can still find the renderer through the column.
void pack_text(Gtk::TreeViewColumn& column, Gtk::CellRendererText** out) {
  auto* cell = Gtk::manage(new Gtk::CellRendererText());
  cell->property_xalign() = 0;
  column.pack_start(*cell, false);
  if (out != nullptr)
    *out = cell;
}

void pack_pixbuf(Gtk::TreeViewColumn& column, Gtk::CellRendererPixbuf** out) {
  auto* cell = Gtk::manage(new Gtk::CellRendererPixbuf());
  // The padding applies to both sides, so the cell is 4 pixels wider than its picture.
  cell->property_xpad() = kRendererPadding;
  column.pack_start(*cell, false);
  if (out != nullptr)
    *out = cell;
}

void pack_radio(Gtk::TreeViewColumn& column, Gtk::CellRendererToggle** out) {
  auto* cell = Gtk::manage(new Gtk::CellRendererToggle());
  cell->set_radio(true);
  // Activatable makes a click emit the toggled signal, but the renderer stores no state; a handler
  // has to update the model for the mark to move.
  cell->set_activatable(true);
  cell->property_xpad() = kRendererPadding;
  column.pack_start(*cell, false);
  if (out != nullptr)
    *out = cell;
}

// Column `index` of the row at `iter`; false when the model has no such column.
bool read_cell(const Glib::RefPtr<Gtk::TreeModel>& model, const Gtk::TreeIter& iter, int index,
               Glib::ValueBase& value) {
  // With three columns, indexes 0 to 2 pass; any other logs a critical message and leaves `value`
  // untouched.
  g_return_val_if_fail(index >= 0 && index < model->get_n_columns(), false);
  // GTK gives the value the column's type itself, so `value` must arrive uninitialised, and a used
  // one cannot be passed again. The cast only meets the C signature; the iterator is not changed.
  gtk_tree_model_get_value(model->gobj(), const_cast<GtkTreeIter*>(iter.gobj()), index, value.gobj());
  return true;
}

// Column `index` of the combo box's active row, or false when it has no model,
// no active row or no such column.
bool read_active(Gtk::ComboBox& combo, int index, Glib::ValueBase& value) {
  auto model = combo.get_model();
  auto active = combo.get_active();
  // The order matters: read_cell uses the model without a null test of its own.
  return model && active && read_cell(model, active, index, value);
}

} // namespace

Gtk::TreeView* add_treeview(Gtk::Container& box, Gtk::SelectionMode selection_mode) {
  auto* treeview = Gtk::manage(new Gtk::TreeView());
  treeview->get_selection()->set_mode(selection_mode);
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gtk_tree_view_set_rules_hint(treeview->gobj(), TRUE);
  G_GNUC_END_IGNORE_DEPRECATIONS
  treeview->set_show_expanders(true);
  treeview->set_enable_tree_lines(true);

  auto* scroller = Gtk::manage(new Gtk::ScrolledWindow());
  scroller->set_shadow_type(Gtk::SHADOW_ETCHED_IN);
  scroller->set_hexpand(true);
  scroller->set_vexpand(true);
  // A tree view scrolls natively, so it goes in without a viewport. The scroller, not the view,
  // becomes the child of `box`.
  scroller->add(*treeview);
  box.add(*scroller);
  return treeview;
}

Gtk::TreeViewColumn* add_column_text(Gtk::TreeView& treeview, const std::string& title,
                                     Gtk::CellRendererText** cell_text) {
  Gtk::TreeViewColumn* column = append_column(treeview, title);
  pack_text(*column, cell_text);
  return column;
}

Gtk::TreeViewColumn* add_column_icon(Gtk::TreeView& treeview, const std::string& title,
                                     Gtk::CellRendererPixbuf** cell_pixbuf) {
  Gtk::TreeViewColumn* column = append_column(treeview, title);
  pack_pixbuf(*column, cell_pixbuf);
  return column;
}

Gtk::TreeViewColumn* add_column_icon_and_text(Gtk::TreeView& treeview, const std::string& title,
                                              Gtk::CellRendererPixbuf** cell_pixbuf,
                                              Gtk::CellRendererText** cell_text) {
  Gtk::TreeViewColumn* column = append_column(treeview, title);
  pack_pixbuf(*column, cell_pixbuf);
  pack_text(*column, cell_text);
  return column;
}

Gtk::TreeViewColumn* add_column_radio_and_text(Gtk::TreeView& treeview, const std::string& title,
                                               Gtk::CellRendererToggle** cell_radio,
                                               Gtk::CellRendererText** cell_text) {
  Gtk::TreeViewColumn* column = append_column(treeview, title);
  pack_radio(*column, cell_radio);
  pack_text(*column, cell_text);
  return column;
}

Gtk::TreeViewColumn* add_column_icon_radio_text(Gtk::TreeView& treeview, const std::string& title,
                                                Gtk::CellRendererPixbuf** cell_pixbuf,
                                                Gtk::CellRendererToggle** cell_radio,
                                                Gtk::CellRendererText** cell_text) {
  Gtk::TreeViewColumn* column = append_column(treeview, title);
  // The packing order is the order on screen: icon, then radio mark, then text.
  pack_pixbuf(*column, cell_pixbuf);
  pack_radio(*column, cell_radio);
  pack_text(*column, cell_text);
  return column;
}

int gtk_treeview_model_count(const Glib::RefPtr<Gtk::TreeModel>& model) {
  // A null model logs a critical message and counts as 0.
  g_return_val_if_fail(model, 0);
  return static_cast<int>(model->children().size());
}

void gtk_treeview_redraw(Gtk::TreeView& treeview) {
  auto model = treeview.get_model();
  // Setting the model that is already set would do nothing, so it has to be removed first. The
  // local reference keeps the model alive in between. Selection and expanded rows are lost on the
  // way.
  treeview.unset_model();
  if (model)
    treeview.set_model(model);
}

bool gtk_combobox_set_value(Gtk::ComboBox& combo, int index, const std::string& val) {
  auto model = combo.get_model();
  if (!model)
    return false;
  for (const Gtk::TreeRow& row : model->children()) {
    // A fresh value for each row, since read_cell needs an uninitialised one.
    Glib::ValueBase cell;
    // The index is wrong for one row exactly when it is wrong for all, so the search ends at the
    // first failure.
    if (!read_cell(model, row, index, cell))
      return false;
    // Cells that are null or hold another type are passed over, so an empty `val` matches an empty
    // string but not a null one.
    const char* text = G_VALUE_HOLDS_STRING(cell.gobj()) ? g_value_get_string(cell.gobj()) : nullptr;
    if (text != nullptr && val == text) {
      combo.set_active(row);
      return true;
    }
  }
  return false;
}

// Three outcomes: the default when nothing could be read, none when the active row's cell is null
// or not a string, and otherwise a copy of the text. The copy is needed because `value` frees its
// string on return.
std::optional<std::string> gtk_combobox_get_value(Gtk::ComboBox& combo, int index,
                                                  const std::string& default_value) {
  Glib::ValueBase value;
  if (!read_active(combo, index, value))
    return default_value;
  const char* text = G_VALUE_HOLDS_STRING(value.gobj()) ? g_value_get_string(value.gobj()) : nullptr;
  if (text == nullptr)
    return std::nullopt;
  return std::string(text);
}
Glib::RefPtr<Glib::Object> gtk_combobox_get_selected_object(Gtk::ComboBox& combo, int index,
                                                            const Glib::RefPtr<Glib::Object>& default_value) {
  Glib::ValueBase value;
  if (!read_active(combo, index, value))
    return default_value;
  // An active row whose column holds no objects gives an empty pointer, not the default.
  if (!G_VALUE_HOLDS_OBJECT(value.gobj()))
    return {};
  GObject* object = G_OBJECT(g_value_get_object(value.gobj()));
  // The true makes the wrapper take its own reference, because `value` drops the one it holds when
  // the function ends. A null object gives an empty pointer.
  return Glib::wrap(object, true);
}

int gtk_combobox_get_value_enum(Gtk::ComboBox& combo, int index, int default_value) {
  Glib::ValueBase value;
  if (!read_active(combo, index, value))
    return default_value;
  // Enumerations may be stored as plain integers or as registered enum types, and both are read. A
  // column of another type falls through to the default, unlike in the string and object
  // accessors.
  if (G_VALUE_HOLDS_INT(value.gobj()))
    return g_value_get_int(value.gobj());
  if (G_VALUE_HOLDS_ENUM(value.gobj()))
    return g_value_get_enum(value.gobj());
  return default_value;
}

} // namespace ombrix::gtk_helper
