// The widget builders, the container queries and the file and folder
// choosers, on real widgets; the choosers are answered from inside their run.
#include "Utility/Gtk/WidgetBuilders.h"
#include "Utility/Gtk/FileChoosers.h"
#include "support/GtkDriver.h"

#include <glib/gstdio.h>
#include <glibmm/main.h>
#include <gtkmm/filechooserdialog.h>
#include <gtkmm/separatormenuitem.h>
#include <gtkmm/window.h>

#include <chrono>

namespace {

using namespace quorvin::test;
namespace gtk_helper = ombrix::gtk_helper;

class WidgetBuildersTest : public GtkTest {};

// What the test saw of a chooser it answered.
struct ChooserSeen {
  std::string title;
  // Starts as an action that no chooser here is expected to have, so a record that was never
  // filled in fails the later comparison.
  Gtk::FileChooserAction action = Gtk::FILE_CHOOSER_ACTION_SAVE;
  Gtk::Window* transient = nullptr;
};

// Inside the next chooser's run: notes what it is, goes to `folder` and
// accepts it.
void choose_folder_later(const std::string& folder, ChooserSeen& seen) {
  // Must be scheduled before the call under test, which returns only once its chooser is answered.
  // `folder` is copied because the callback runs after this function has returned; `seen` is a
  // reference, so the caller's record has to outlive the chooser's run.
  run_later(50, [folder, &seen] {
    auto* chooser = find_toplevel<Gtk::FileChooserDialog>();
    ASSERT_NE(chooser, nullptr);
    seen = {chooser->get_title(), chooser->get_action(), chooser->get_transient_for()};
    chooser->set_current_folder(folder);
    // A chooser loads its folder asynchronously, so accepting right after set_current_folder could
    // answer with something else. The condition holds the answer back until the chooser itself
    // reports the folder.
    accept_chooser_when(*chooser, [chooser, folder] { return chooser->get_filename() == folder; });
  });
}

TEST_F(WidgetBuildersTest, ButtonsBuiltWithOneVariableShareOneSizeGroup) {
  Gtk::Window window;
  Gtk::Box box(Gtk::ORIENTATION_HORIZONTAL, 6);
  window.add(box);
  Glib::RefPtr<Gtk::SizeGroup> group;
  // `group` is still empty here: the first builder call creates the size group and stores it in
  // the caller's variable, and the next call has to join that one instead of replacing it.
  Gtk::Button* narrow = gtk_helper::add_button(box, "Ok", "short", group);
  ASSERT_TRUE(group);
  const auto first_group = group;
  Gtk::ToggleButton* wide =
      gtk_helper::add_toggle_button(box, "A much longer label", "long", group, new Gtk::Image());
  EXPECT_EQ(group, first_group);
  EXPECT_EQ(group->get_widgets().size(), 2u);
  EXPECT_EQ(group->get_mode(), Gtk::SIZE_GROUP_HORIZONTAL);
  EXPECT_EQ(narrow->get_tooltip_text(), "short");
  EXPECT_EQ(wide->get_label(), "A much longer label");
  // Without this flag the desktop's setting for images in buttons could hide the icon.
  EXPECT_TRUE(wide->get_always_show_image());
  EXPECT_NE(wide->get_image(), nullptr);
  EXPECT_EQ(narrow->get_image(), nullptr);
  window.show_all();
  // A size group acts only during layout, so the widths mean something only after the window is
  // shown and the main loop has run. "Ok" must then be as wide as the much longer label.
  settle(50);
  EXPECT_EQ(narrow->get_allocated_width(), wide->get_allocated_width());
}

TEST_F(WidgetBuildersTest, RadioAndCheckButtonsTakeMarkup) {
  Gtk::Box box(Gtk::ORIENTATION_VERTICAL, 0);
  Gtk::RadioButton* first = gtk_helper::add_radio(box, "<b>first</b> &amp; co", nullptr);
  Gtk::RadioButton* second = gtk_helper::add_radio(box, "<i>second</i>", first);
  Gtk::RadioButton* alone = gtk_helper::add_radio(box, "alone", nullptr);
  Gtk::CheckButton* check = gtk_helper::add_checkbox(box, "<b>check</b>");
  // Passing `first` puts `second` into its group, which makes two members; a null pointer starts a
  // new group, so `alone` counts only itself.
  EXPECT_EQ(g_slist_length(gtk_radio_button_get_group(first->gobj())), 2u);
  EXPECT_EQ(g_slist_length(gtk_radio_button_get_group(alone->gobj())), 1u);
  // The first member of a radio group starts active, and a group has one active button at a time,
  // so activating `second` has to clear `first`.
  second->set_active(true);
  EXPECT_FALSE(first->get_active());
  for (auto [button, text] : std::vector<std::pair<Gtk::Container*, std::string>>{
           {first, "first & co"}, {second, "second"}, {check, "check"}}) {
    // Looks at the label widget inside the button, since that is where markup is switched on. The
    // shown text has its tags dropped and entities decoded: "<b>first</b> &amp; co" reads "first &
    // co".
    auto labels = find_all<Gtk::Label>(*button);
    ASSERT_EQ(labels.size(), 1u);
    EXPECT_TRUE(labels[0]->get_use_markup());
    EXPECT_EQ(labels[0]->get_text(), text);
  }
  EXPECT_EQ(box.get_children().size(), 4u);
}

TEST_F(WidgetBuildersTest, SpinButtonOnItsAdjustment) {
  Gtk::Box box(Gtk::ORIENTATION_VERTICAL, 0);
  // The numbers are lower bound, upper bound, value, digits, step and page, in that order: the 1
  // is the count of decimals, and 0.5 and 5 are the two increments.
  Gtk::SpinButton* spin = gtk_helper::add_spin(box, -5, 50, 12.5, 1, 0.5, 5);
  auto adjustment = spin->get_adjustment();
  EXPECT_DOUBLE_EQ(adjustment->get_lower(), -5);
  EXPECT_DOUBLE_EQ(adjustment->get_upper(), 50);
  EXPECT_DOUBLE_EQ(adjustment->get_value(), 12.5);
  EXPECT_DOUBLE_EQ(adjustment->get_step_increment(), 0.5);
  EXPECT_DOUBLE_EQ(adjustment->get_page_increment(), 5);
  // An adjustment limits its value to the upper bound less the page size, so any page size above 0
  // would put 50 out of reach.
  EXPECT_DOUBLE_EQ(adjustment->get_page_size(), 0);
  EXPECT_EQ(spin->get_digits(), 1u);
  EXPECT_FLOAT_EQ(spin->get_alignment(), 0.5f);
  EXPECT_EQ(spin->get_text(), "12.5");
}

TEST_F(WidgetBuildersTest, NotebookTabsAndHeader) {
  Gtk::Box box(Gtk::ORIENTATION_VERTICAL, 0);
  Gtk::Notebook* book = gtk_helper::add_notebook(box, false, true);
  EXPECT_FALSE(book->get_show_tabs());
  EXPECT_TRUE(book->get_show_border());
  gboolean expand = FALSE, fill = FALSE;
  // Starts at 1 so that the 0 checked below can only come from the query.
  guint padding = 1;
  GtkPackType pack_type;
  gtk_box_query_child_packing(box.gobj(), GTK_WIDGET(book->gobj()), &expand, &fill, &padding, &pack_type);
  EXPECT_TRUE(expand && fill);
  EXPECT_EQ(padding, 0u);
  EXPECT_EQ(pack_type, GTK_PACK_START);

  Gtk::Box* page = gtk_helper::add_tab(*book, "General", 12, 4);
  EXPECT_EQ(book->get_n_pages(), 1);
  // The page keeps its tab label although this notebook hides its tabs.
  EXPECT_EQ(book->get_tab_label_text(*page), "General");
  EXPECT_EQ(page->get_spacing(), 4);
  EXPECT_EQ(page->get_margin_top(), 12);
  EXPECT_EQ(page->get_margin_start(), 12);
  EXPECT_EQ(page->get_orientation(), Gtk::ORIENTATION_VERTICAL);

  Gtk::Label* header = gtk_helper::gtk_box_add_header(*page, "Disks <i>and</i> more");
  // The builder wraps the text in bold tags and leaves markup within it working, so get_label
  // gives the whole markup while get_text gives only the words.
  EXPECT_EQ(header->get_label(), "<b>Disks <i>and</i> more</b>");
  EXPECT_EQ(header->get_text(), "Disks and more");
  EXPECT_FLOAT_EQ(header->get_xalign(), 0.0f);
  EXPECT_EQ(header->get_margin_bottom(), 6);
}

TEST_F(WidgetBuildersTest, MenuItemsLineUpThroughTheirSizeGroups) {
  Gtk::Menu menu;
  auto icons = Gtk::SizeGroup::create(Gtk::SIZE_GROUP_HORIZONTAL);
  auto labels = Gtk::SizeGroup::create(Gtk::SIZE_GROUP_HORIZONTAL);
  auto* image = new Gtk::Image();
  Gtk::MenuItem* with_icon = gtk_helper::gtk_menu_add_item(menu, "Mount", "Mount it", image, icons, labels);
  gtk_helper::gtk_menu_add_separator(menu);
  Gtk::MenuItem* without = gtk_helper::gtk_menu_add_item(menu, "Unmount <now>", "", nullptr, icons, labels);
  // Empty size groups are accepted and leave the row out of the alignment, which is why both
  // groups count two widgets below although three items were added.
  gtk_helper::gtk_menu_add_item(menu, "Plain", "", nullptr, {}, {});

  auto children = menu.get_children();
  ASSERT_EQ(children.size(), 4u);
  EXPECT_EQ(children[0], with_icon);
  EXPECT_NE(dynamic_cast<Gtk::SeparatorMenuItem*>(children[1]), nullptr);
  EXPECT_EQ(children[1]->get_style_context()->get_color(Gtk::STATE_FLAG_NORMAL),
            Gdk::RGBA("rgba(200,200,200,1)"));
  EXPECT_EQ(children[2], without);

  auto* box = dynamic_cast<Gtk::Box*>(with_icon->get_child());
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->get_spacing(), 3);
  EXPECT_EQ(box->get_tooltip_text(), "Mount it");
  auto slots = box->get_children();
  ASSERT_EQ(slots.size(), 2u);
  EXPECT_EQ(slots[0], image);
  // An item without an image gets an empty label in the icon's place. It joins the icon size
  // group, so "Unmount <now>" starts at the same offset as "Mount".
  auto* placeholder =
      dynamic_cast<Gtk::Label*>(dynamic_cast<Gtk::Box*>(without->get_child())->get_children()[0]);
  ASSERT_NE(placeholder, nullptr);
  EXPECT_EQ(placeholder->get_text(), "");
  EXPECT_EQ(icons->get_widgets().size(), 2u);
  EXPECT_EQ(labels->get_widgets().size(), 2u);
  auto* text = dynamic_cast<Gtk::Label*>(dynamic_cast<Gtk::Box*>(without->get_child())->get_children()[1]);
  // Item text is taken literally. Parsed as markup, "<now>" would be an unknown tag and the label
  // would fail to show it.
  EXPECT_EQ(text->get_text(), "Unmount <now>");
  EXPECT_FALSE(text->get_use_markup());
  EXPECT_EQ(text->get_margin_end(), 6);
}

TEST_F(WidgetBuildersTest, ContainerChildrenDepthFirst) {
  Gtk::Window window;
  Gtk::Box box(Gtk::ORIENTATION_HORIZONTAL, 0);
  Gtk::Button first("first"), second("second");
  box.add(first);
  box.add(second);
  window.add(box);
  // Each child is followed by its own descendants before its next sibling, and the container asked
  // about is not in the list. A button is a container too, so its inner label comes right after
  // it.
  const std::vector<Gtk::Widget*> expected = {&box, &first, first.get_child(), &second, second.get_child()};
  EXPECT_EQ(gtk_helper::gtk_container_get_children(window), expected);
  EXPECT_TRUE(gtk_helper::gtk_container_has_child(window, box));
  EXPECT_TRUE(gtk_helper::gtk_container_has_child(box, second));
  // Unlike the listing above, this query looks at direct children only: `first` is inside the
  // window, but as a child of `box`.
  EXPECT_FALSE(gtk_helper::gtk_container_has_child(window, first));
  EXPECT_FALSE(gtk_helper::gtk_container_has_child(box, *first.get_child()));
}

TEST_F(WidgetBuildersTest, FileFilterMatchesItsPatterns) {
  auto filter = gtk_helper::create_file_filter("ISO Image File (*.iso)", {"*.iso", "*.img"});
  EXPECT_EQ(filter->get_name(), "ISO Image File (*.iso)");
  // "iso" fails because "*.iso" needs the dot, and the quote, dollar sign and parentheses in the
  // second name are plain characters to the pattern.
  for (const auto& [name, matches] : std::vector<std::pair<std::string, bool>>{
           {"disk.iso", true}, {"it's $(x).img", true}, {"disk.txt", false}, {"iso", false}}) {
    GtkFileFilterInfo info{};
    // Tells GTK which fields of the record are filled in; the filter is judged on the display name
    // alone, with no file on disk.
    info.contains = GTK_FILE_FILTER_DISPLAY_NAME;
    info.display_name = name.c_str();
    EXPECT_EQ(gtk_file_filter_filter(filter->gobj(), &info) != FALSE, matches) << name;
  }
}

TEST_F(WidgetBuildersTest, ChooserAnswersTheChosenFile) {
  ScratchDir dir;
  // A shell would split or expand this name, so it comes back unchanged only if the path is passed
  // on as it is.
  const std::string hostile = dir / "it's $(touch x) a b.iso";
  write_file(hostile, "iso");
  write_file(dir / "other.txt", "txt");
  auto all = gtk_helper::create_file_filter("All Files", {"*"});
  auto iso = gtk_helper::create_file_filter("ISO Image File (*.iso)", {"*.iso"});
  std::string title;
  bool modal = false;
  Gtk::FileChooserAction action = Gtk::FILE_CHOOSER_ACTION_SAVE;
  Glib::RefPtr<Gtk::FileFilter> active;
  size_t filter_count = 0;
  run_later(50, [&] {
    auto* chooser = find_toplevel<Gtk::FileChooserDialog>();
    ASSERT_NE(chooser, nullptr);
    title = chooser->get_title();
    modal = chooser->get_modal();
    action = chooser->get_action();
    active = chooser->get_filter();
    filter_count = chooser->list_filters().size();
    chooser->select_filename(hostile);
    // The selection also settles asynchronously, so the picture is taken in the condition, once
    // the file is really selected and just before the chooser is accepted.
    accept_chooser_when(*chooser, [chooser, hostile] {
      if (chooser->get_filename() != hostile)
        return false;
      screenshot(*chooser, "file-chooser");
      return true;
    });
  });
  Gtk::Window parent;
  auto chosen = gtk_helper::gtk_select_files(&parent, true, false, {all, iso}, iso);
  EXPECT_EQ(chosen, std::vector<std::string>{hostile});
  EXPECT_EQ(title, "Add File(s)");
  EXPECT_TRUE(modal);
  EXPECT_EQ(action, Gtk::FILE_CHOOSER_ACTION_OPEN);
  // `iso` is second in the list, so it is active because it was passed as the default and not
  // because of its position.
  EXPECT_EQ(active, iso);
  EXPECT_EQ(filter_count, 2u);
  EXPECT_EQ(find_toplevel<Gtk::FileChooserDialog>(), nullptr) << "the chooser is gone when the call returns";
}

TEST_F(WidgetBuildersTest, ChooserForFoldersAnswersTheFolder) {
  ScratchDir dir;
  // A line feed is legal in a folder name; an answer that was split into lines would give two
  // entries here instead of one.
  const std::string folder = dir / "new\nline folder";
  g_mkdir(folder.c_str(), 0755);
  ChooserSeen seen;
  choose_folder_later(folder, seen);
  auto chosen = gtk_helper::gtk_select_files(nullptr, false, false, {}, {});
  EXPECT_EQ(chosen, std::vector<std::string>{folder});
  EXPECT_EQ(seen.title, "Add Folder(s)");
  EXPECT_EQ(seen.action, Gtk::FILE_CHOOSER_ACTION_SELECT_FOLDER);
}

TEST_F(WidgetBuildersTest, CancelledOrClosedChooserAnswersNothing) {
  // Cancel sends its own response, while closing the window ends the run with a delete event. Both
  // must give an empty list.
  for (bool close : {false, true}) {
    run_later(50, [close] {
      auto* chooser = find_toplevel<Gtk::FileChooserDialog>();
      ASSERT_NE(chooser, nullptr);
      if (close)
        chooser->close();
      else
        chooser->response(Gtk::RESPONSE_CANCEL);
    });
    EXPECT_TRUE(gtk_helper::gtk_select_files(nullptr, true, true, {}, {}).empty()) << close;
  }
}

TEST_F(WidgetBuildersTest, FolderEntryBrowsesFromTheGivenDirectory) {
  ScratchDir dir;
  const std::string chosen = dir / "chosen 'one'";
  g_mkdir(chosen.c_str(), 0755);
  Gtk::Window parent;
  Gtk::Box box(Gtk::ORIENTATION_VERTICAL, 0);
  parent.add(box);
  Gtk::Entry* existing = gtk_helper::add_directory_chooser(box, dir.path(), parent);
  const std::string absent = dir / "absent";
  Gtk::Entry* missing = gtk_helper::add_directory_chooser(box, absent, parent);
  EXPECT_EQ(existing->get_text(), dir.path());
  // A directory that does not exist is not written into the entry, though its chooser still starts
  // from it, as checked further down.
  EXPECT_EQ(missing->get_text(), "");
  EXPECT_TRUE(existing->get_hexpand());
  EXPECT_EQ(existing->get_placeholder_text(), "Enter path or browse for directory");
  parent.show_all();

  ChooserSeen seen;
  choose_folder_later(chosen, seen);
  // The icon signal carries an event, so a blank one stands for the click. It serves both
  // emissions and is freed after the second.
  GdkEvent* event = gdk_event_new(GDK_BUTTON_RELEASE);
  // Emitting runs the handler, chooser included, before it returns, so the entry can be checked
  // straight away.
  g_signal_emit_by_name(existing->gobj(), "icon-release", GTK_ENTRY_ICON_SECONDARY, event);
  EXPECT_EQ(existing->get_text(), chosen);
  EXPECT_EQ(seen.title, "Select Path");
  EXPECT_EQ(seen.transient, &parent);

  // The chooser of the empty entry still starts at the absent directory (so in
  // its parent); cancelling keeps the entry's text.
  std::string started_in;
  run_later(50, [&] {
    auto* chooser = find_toplevel<Gtk::FileChooserDialog>();
    ASSERT_NE(chooser, nullptr);
    // Bounds the polling: if the expected folder never shows up, the chooser is cancelled anyway
    // and the test fails on the comparison instead of hanging.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // `chooser` and `deadline` are copied because the enclosing callback has returned by the first
    // tick. `started_in` and `dir` can stay references, as the test is still waiting inside the
    // emission.
    Glib::signal_timeout().connect(
        [&, chooser, deadline] {
          started_in = chooser->get_current_folder();
          if (started_in != dir.path() && std::chrono::steady_clock::now() < deadline)
            return true;
          chooser->response(Gtk::RESPONSE_CANCEL);
          return false;
        },
        20);
  });
  g_signal_emit_by_name(missing->gobj(), "icon-release", GTK_ENTRY_ICON_SECONDARY, event);
  EXPECT_EQ(started_in, dir.path());
  EXPECT_EQ(missing->get_text(), "");
  gdk_event_free(event);
}

} // namespace
