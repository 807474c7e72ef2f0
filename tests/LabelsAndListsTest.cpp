// Labels, text views, tree views, columns and combo-box accessors on real
// widgets.
#include "Utility/Gtk/Labels.h"
#include "Utility/Gtk/Lists.h"
#include "support/GtkDriver.h"

#include <gtkmm/box.h>
#include <gtkmm/liststore.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/settings.h>
#include <gtkmm/treestore.h>
#include <gtkmm/window.h>

namespace {

using namespace quorvin::test;
namespace gtk_helper = ombrix::gtk_helper;

// Calls the GTK helpers on live widgets and reads the outcome back through the gtkmm getters. Most
// helpers take a box, put a new widget into it and return a plain pointer, so the box has to
// outlive the checks. Where ellipsizing or scrolling matters, the box sits in a window that is
// shown and left to settle before anything is measured. The list tests fill a store built on one
// shared column record and address its columns by index.
class LabelsAndListsTest : public GtkTest {};

// Climbs from the parent upwards and returns the nearest enclosing scrolled window, or null when
// there is none. The helpers return the inner widget, so this is how the tests reach the frame and
// the scrollbars around it.
Gtk::ScrolledWindow* scroller_of(Gtk::Widget& widget) {
  for (Gtk::Widget* up = widget.get_parent(); up != nullptr; up = up->get_parent())
    if (auto* scroller = dynamic_cast<Gtk::ScrolledWindow*>(up))
      return scroller;
  return nullptr;
}

TEST_F(LabelsAndListsTest, FormatTextEscapesAndWrapsInTheSpan) {
  struct Case {
    std::string text;
    bool bold, italic, large;
    std::string markup;
  };
  // The attributes come in a fixed order, weight, style, size, whatever the set of flags, and
  // without flags a bare span remains. The third row shows the escaping: the text's own <, > and &
  // become entities, so they can't be taken for markup.
  const std::vector<Case> cases = {
      {"abc", true, false, true, "<span weight=\"bold\" size=\"x-large\">abc</span>"},
      {"abc", false, false, false, "<span>abc</span>"},
      {"a<b>&", false, true, false, "<span style=\"italic\">a&lt;b&gt;&amp;</span>"},
      {"all", true, true, true, "<span weight=\"bold\" style=\"italic\" size=\"x-large\">all</span>"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(gtk_helper::format_text(c.text, c.bold, c.italic, c.large), c.markup);
  // Parsing the markup back must give the original text, which checks the escaping without
  // spelling out the expected markup for these samples.
  for (const std::string& text : hostile_texts()) {
    Gtk::Label label;
    label.set_markup(gtk_helper::format_text(text, true, false, false));
    EXPECT_EQ(label.get_text(), text);
  }
}

TEST_F(LabelsAndListsTest, LabelsHeadersAndSubnotes) {
  Gtk::Box box(Gtk::ORIENTATION_VERTICAL, 0);
  // add_label takes its text as markup and doesn't escape it, so the caller's <i> survives inside
  // the span and is missing from the plain text.
  Gtk::Label* plain = gtk_helper::add_label(box, "<i>own</i> markup", false, false, true);
  EXPECT_EQ(plain->get_label(), "<span size=\"x-large\"><i>own</i> markup</span>");
  EXPECT_EQ(plain->get_text(), "own markup");
  EXPECT_TRUE(plain->get_line_wrap());
  EXPECT_FLOAT_EQ(plain->get_xalign(), 0.0f);

  // A header takes plain text, unlike add_label: the < and & are escaped in the label and come
  // back unchanged in get_text().
  Gtk::Label* header = gtk_helper::add_label_header(box, "Disks < Volumes & more", false);
  EXPECT_EQ(header->get_text(), "Disks < Volumes & more");
  EXPECT_EQ(header->get_label(), "<span weight=\"bold\">Disks &lt; Volumes &amp; more</span>");
  EXPECT_EQ(header->get_margin_bottom(), 12);
  Gtk::Label* large = gtk_helper::add_label_header(box, "Big", true);
  EXPECT_EQ(large->get_label(), "<span weight=\"bold\" size=\"x-large\">Big</span>");

  // A subnote takes markup again, so the caller has to write an ampersand as &amp;.
  Gtk::Label* note = gtk_helper::add_label_subnote(box, "<b>note</b> &amp; co");
  EXPECT_EQ(note->get_label(), "<span style=\"italic\"><b>note</b> &amp; co</span>");
  EXPECT_EQ(note->get_text(), "note & co");
  EXPECT_EQ(note->get_margin_start(), 6);
  // Four helper calls give four direct children, one widget packed per call.
  EXPECT_EQ(box.get_children().size(), 4u);
}

TEST_F(LabelsAndListsTest, ScrolledLabelWrapsOrEllipsizes) {
  Gtk::Window window;
  Gtk::Box box(Gtk::ORIENTATION_VERTICAL, 0);
  window.add(box);
  // This makes 210 characters without a space (6 + 200 + 4), far beyond the limit of 20 passed
  // below, so there is no word break that could make it fit.
  const std::string long_line = "start-" + std::string(200, 'x') + "-end";
  // The two flags are given in opposite combinations: this label has a border and no wrapping, the
  // next one wraps and has no border. The checks on shadow, margin and ellipsis tell which flag
  // causes what.
  Gtk::Label* cut = gtk_helper::add_label_scrolled(box, long_line, true, false, 20);
  Gtk::Label* wrapped = gtk_helper::add_label_scrolled(box, "<b>wrapped</b> words", false, true, 20);
  EXPECT_FALSE(cut->get_line_wrap());
  EXPECT_EQ(cut->get_ellipsize(), Pango::ELLIPSIZE_MIDDLE);
  EXPECT_EQ(cut->get_max_width_chars(), 20);
  EXPECT_TRUE(wrapped->get_line_wrap());
  EXPECT_EQ(wrapped->get_text(), "wrapped words");
  EXPECT_EQ(cut->get_margin_start(), 6);
  EXPECT_EQ(wrapped->get_margin_start(), 0);
  EXPECT_EQ(wrapped->get_margin_top(), 6);

  // GTK puts a viewport between a label and its scrolled window, so the direct parent would not be
  // enough here.
  Gtk::ScrolledWindow* bordered = scroller_of(*cut);
  ASSERT_NE(bordered, nullptr);
  EXPECT_EQ(bordered->get_shadow_type(), Gtk::SHADOW_ETCHED_IN);
  EXPECT_EQ(scroller_of(*wrapped)->get_shadow_type(), Gtk::SHADOW_NONE);
  Gtk::PolicyType horizontal, vertical;
  bordered->get_policy(horizontal, vertical);
  EXPECT_EQ(horizontal, Gtk::POLICY_NEVER);
  EXPECT_EQ(vertical, Gtk::POLICY_ALWAYS);

  // Shown, the long line keeps its start and its end around an ellipsis.
  window.show_all();
  settle(50);
  auto layout = cut->get_layout();
  EXPECT_TRUE(layout->is_ellipsized());
}

TEST_F(LabelsAndListsTest, TextViewIsReadOnlyAndGrowsAtBothEnds) {
  Gtk::Window window;
  Gtk::Box box(Gtk::ORIENTATION_VERTICAL, 0);
  window.add(box);
  // The window is kept low so that the fifty lines added later overflow it; otherwise there would
  // be nothing to scroll.
  window.set_default_size(200, 80);
  Gtk::TextView* view = gtk_helper::add_text_view(box, "middle\n");
  EXPECT_FALSE(view->get_editable());
  EXPECT_FALSE(view->get_cursor_visible());
  EXPECT_FALSE(view->get_accepts_tab());
  EXPECT_FALSE(view->get_sensitive());
  EXPECT_EQ(view->get_wrap_mode(), Gtk::WRAP_WORD_CHAR);
  // Both calls insert plain text: the tags and the $(x) must appear in the buffer exactly as
  // written. Being read-only stops the user from typing, not the program from changing the buffer.
  gtk_helper::text_view_append(*view, "end <b>&</b>\n");
  gtk_helper::text_view_prepend(*view, "start $(x)\n");
  EXPECT_EQ(view->get_buffer()->get_text(), "start $(x)\nmiddle\nend <b>&</b>\n");

  for (int i = 0; i < 50; ++i)
    gtk_helper::text_view_append(*view, "line " + std::to_string(i) + "\n");
  // Scrolling is animated by default; the test reads where it ends.
  Gtk::Settings::get_default()->property_gtk_enable_animations() = false;
  window.show_all();
  settle(50);
  // The adjustment is the scrollbar's live state, so it is fetched once and read again after each
  // scroll.
  auto adjustment = scroller_of(*view)->get_vadjustment();
  gtk_helper::text_view_scroll_to_end(*view);
  settle(50);
  EXPECT_GT(adjustment->get_value(), 0.0);
  // The largest value an adjustment can reach is upper minus page size: with 900 pixels of text
  // and 80 visible, that is 820. The check above for more than zero rules out text that simply
  // fits, where both sides would be 0.
  EXPECT_DOUBLE_EQ(adjustment->get_value(), adjustment->get_upper() - adjustment->get_page_size());
  gtk_helper::text_view_scroll_to_start(*view);
  settle(50);
  EXPECT_DOUBLE_EQ(adjustment->get_value(), 0.0);
}

struct Columns : Gtk::TreeModel::ColumnRecord {
  Gtk::TreeModelColumn<Glib::ustring> name;
  Gtk::TreeModelColumn<int> number;
  Gtk::TreeModelColumn<Glib::RefPtr<Gdk::Pixbuf>> icon;
  // The order of these calls fixes the column indexes: name is 0, number is 1 and icon is 2. The
  // tests pass those numbers to the helpers, so a new column belongs at the end.
  Columns() {
    add(name);
    add(number);
    add(icon);
  }
};

TEST_F(LabelsAndListsTest, TreeViewAndItsColumns) {
  Gtk::Window window;
  Gtk::Box box(Gtk::ORIENTATION_VERTICAL, 0);
  window.add(box);
  Gtk::TreeView* tree = gtk_helper::add_treeview(box, Gtk::SELECTION_MULTIPLE);
  EXPECT_EQ(tree->get_selection()->get_mode(), Gtk::SELECTION_MULTIPLE);
  EXPECT_TRUE(tree->get_show_expanders());
  EXPECT_TRUE(tree->get_enable_tree_lines());
  EXPECT_EQ(scroller_of(*tree)->get_shadow_type(), Gtk::SHADOW_ETCHED_IN);

  Gtk::CellRendererText* text = nullptr;
  Gtk::CellRendererPixbuf* pixbuf = nullptr;
  Gtk::CellRendererToggle* radio = nullptr;
  gtk_helper::add_column_text(*tree, "Text", &text);
  gtk_helper::add_column_icon(*tree, "Icon", &pixbuf);
  // A caller that doesn't need a renderer passes null for it. The column still gets all three
  // cells, in the order icon, radio, text, as the checks on get_cells() show.
  Gtk::TreeViewColumn* full = gtk_helper::add_column_icon_radio_text(*tree, "All", nullptr, &radio, nullptr);
  gtk_helper::add_column_icon_and_text(*tree, "Icon and text");
  gtk_helper::add_column_radio_and_text(*tree, "Radio and text");
  ASSERT_NE(text, nullptr);
  ASSERT_NE(pixbuf, nullptr);
  ASSERT_NE(radio, nullptr);
  EXPECT_FLOAT_EQ(text->property_xalign().get_value(), 0.0f);
  EXPECT_EQ(pixbuf->property_xpad().get_value(), 2u);
  EXPECT_TRUE(radio->get_radio());
  EXPECT_TRUE(radio->get_activatable());

  // Titles are listed in the order of the calls above, since a new column goes to the end of the
  // view.
  const std::vector<std::string> titles = {"Text", "Icon", "All", "Icon and text", "Radio and text"};
  ASSERT_EQ(tree->get_columns().size(), titles.size());
  for (size_t i = 0; i < titles.size(); ++i)
    EXPECT_EQ(tree->get_column(int(i))->get_title(), titles[i]);
  auto cells = full->get_cells();
  ASSERT_EQ(cells.size(), 3u);
  EXPECT_NE(dynamic_cast<Gtk::CellRendererPixbuf*>(cells[0]), nullptr);
  EXPECT_EQ(cells[1], radio);
  EXPECT_NE(dynamic_cast<Gtk::CellRendererText*>(cells[2]), nullptr);

  Columns columns;
  auto store = Gtk::TreeStore::create(columns);
  EXPECT_EQ(gtk_helper::gtk_treeview_model_count(store), 0);
  // Each top row also gets one child, so the store holds six rows while the count must stay at 3.
  for (const char* name : {"sda", "sdb", "loop0"}) {
    auto row = store->append();
    (*row)[columns.name] = name;
    store->append(row->children());
  }
  EXPECT_EQ(gtk_helper::gtk_treeview_model_count(store), 3) << "child rows are not counted";
  // The helper's text cell is not yet tied to the model; this binds it to column 0, the name.
  full->add_attribute(*cells[2], "text", 0);
  tree->set_model(store);
  window.show_all();
  gtk_helper::gtk_treeview_redraw(*tree);
  // The redraw must leave the view attached to the same model object it had before.
  EXPECT_EQ(tree->get_model(), Glib::RefPtr<Gtk::TreeModel>(store));
  EXPECT_NE(screenshot(window, "tree-view"), "");
}

TEST_F(LabelsAndListsTest, ComboBoxSetAndGetByColumn) {
  Columns columns;
  auto store = Gtk::ListStore::create(columns);
  auto logo = Gdk::Pixbuf::create(Gdk::COLORSPACE_RGB, false, 8, 4, 4);
  // The two rows named B differ in their number, which reveals the one a lookup by name has
  // chosen.
  const std::vector<std::pair<std::string, int>> rows = {{"A", 1}, {"B", 2}, {"B", 3}, {"it's <b>", 4}};
  for (const auto& [name, number] : rows) {
    auto row = *store->append();
    row[columns.name] = name;
    row[columns.number] = number;
    // The row at index 2 alone gets an image; in the others the icon column stays null.
    if (number == 3)
      row[columns.icon] = logo;
  }
  Gtk::ComboBox combo;
  auto fallback = Gdk::Pixbuf::create(Gdk::COLORSPACE_RGB, false, 8, 1, 1);

  // The steps build on each other: first no model, then a model without an active row, then a
  // selection. The fallback is returned in the first two states.
  EXPECT_EQ(gtk_helper::gtk_combobox_get_value(combo, 0, "none"), "none") << "no model";
  combo.set_model(store);
  EXPECT_EQ(gtk_helper::gtk_combobox_get_value(combo, 0, "none"), "none") << "no active row";
  EXPECT_EQ(gtk_helper::gtk_combobox_get_value_enum(combo, 1, -7), -7);
  EXPECT_EQ(gtk_helper::gtk_combobox_get_selected_object(combo, 2, fallback), fallback);

  EXPECT_TRUE(gtk_helper::gtk_combobox_set_value(combo, 0, "B"));
  EXPECT_EQ(combo.get_active_row_number(), 1) << "the first of the two rows";
  EXPECT_FALSE(gtk_helper::gtk_combobox_set_value(combo, 0, "C"));
  EXPECT_FALSE(gtk_helper::gtk_combobox_set_value(combo, 0, "b")) << "case counts";
  EXPECT_EQ(combo.get_active_row_number(), 1) << "a miss keeps the selection";
  EXPECT_EQ(gtk_helper::gtk_combobox_get_value(combo, 0, "none"), "B");
  EXPECT_EQ(gtk_helper::gtk_combobox_get_value_enum(combo, 1, -7), 2);
  // The active row is B with number 2, whose icon is null. The result is null and not the
  // fallback, which is meant for a missing selection.
  EXPECT_FALSE(gtk_helper::gtk_combobox_get_selected_object(combo, 2, fallback)) << "the row holds no object";

  EXPECT_TRUE(gtk_helper::gtk_combobox_set_value(combo, 0, "it's <b>"));
  EXPECT_EQ(gtk_helper::gtk_combobox_get_value_enum(combo, 1, -7), 4);
  // Index 2 is the second B, which a lookup by name can't reach because it stops at the first.
  combo.set_active(2);
  EXPECT_EQ(gtk_helper::gtk_combobox_get_selected_object(combo, 2, fallback), logo);
  EXPECT_EQ(gtk_helper::gtk_combobox_get_value(combo, 2, "none"), std::nullopt) << "not a string column";
}

} // namespace
