/*
 * Creates widgets, hands them to their container with Gtk::manage and returns plain pointers for
 * further setup. Nothing here shows a widget, so the caller has to do that, for example with
 * show_all on the window. Both kinds of button come from one template, and widths are aligned
 * across separate calls through size groups that the caller keeps. The two child queries return or
 * compare plain pointers and take no ownership.
 */
#include "Utility/Gtk/WidgetBuilders.h"

#include <gtkmm/adjustment.h>
#include <gtkmm/separatormenuitem.h>

namespace ombrix::gtk_helper {

namespace {

// `size_group` is a reference to the caller's variable so that a group made here is there for the
// next call. Three calls with one empty variable make one group, and all three buttons become as
// wide as the widest.
template <typename ButtonType>
ButtonType* add_any_button(Gtk::Container& box, const std::string& text, const std::string& tooltip,
                           Glib::RefPtr<Gtk::SizeGroup>& size_group, Gtk::Image* icon) {
  auto* button = Gtk::manage(new ButtonType());
  box.add(*button);
  button->set_label(text);
  button->set_tooltip_text(tooltip);
  if (icon != nullptr) {
    button->set_image(*Gtk::manage(icon));
    // Without this the desktop's setting for images in buttons could hide the icon.
    button->set_always_show_image(true);
  }
  if (!size_group)
    size_group = Gtk::SizeGroup::create(Gtk::SIZE_GROUP_HORIZONTAL);
  size_group->add_widget(*button);
  return button;
}

// The label a radio or check button made for its text takes markup.
void use_markup_in_label(Gtk::Container& button) {
  // Only the first direct child label is changed; a button without one is left as it is.
  for (Gtk::Widget* child : button.get_children()) {
    if (auto* label = dynamic_cast<Gtk::Label*>(child)) {
      label->set_use_markup(true);
      return;
    }
  }
}

// Appends to `found` rather than returning a list, so the recursion fills one vector. A box
// holding a button with a label, then an entry, gives button, label, entry.
void collect_children(Gtk::Container& container, std::vector<Gtk::Widget*>& found) {
  for (Gtk::Widget* child : container.get_children()) {
    found.push_back(child);
    if (auto* inner = dynamic_cast<Gtk::Container*>(child))
      collect_children(*inner, found);
  }
}

} // namespace

Gtk::Button* add_button(Gtk::Container& box, const std::string& text, const std::string& tooltip,
                        Glib::RefPtr<Gtk::SizeGroup>& size_group, Gtk::Image* icon) {
  return add_any_button<Gtk::Button>(box, text, tooltip, size_group, icon);
}

Gtk::ToggleButton* add_toggle_button(Gtk::Container& box, const std::string& text, const std::string& tooltip,
                                     Glib::RefPtr<Gtk::SizeGroup>& size_group, Gtk::Image* icon) {
  return add_any_button<Gtk::ToggleButton>(box, text, tooltip, size_group, icon);
}

Gtk::RadioButton* add_radio(Gtk::Container& box, const std::string& text,
                            Gtk::RadioButton* another_radio_in_group) {
  auto* radio = Gtk::manage(new Gtk::RadioButton(text));
  // Any member stands for its whole group: if b is given a, and c is given b, all three exclude
  // each other.
  if (another_radio_in_group != nullptr)
    radio->join_group(*another_radio_in_group);
  box.add(*radio);
  // This has to follow construction with the text, which is what creates the label.
  use_markup_in_label(*radio);
  return radio;
}

Gtk::CheckButton* add_checkbox(Gtk::Container& box, const std::string& text) {
  auto* check = Gtk::manage(new Gtk::CheckButton(text));
  box.add(*check);
  use_markup_in_label(*check);
  return check;
}

Gtk::SpinButton* add_spin(Gtk::Container& box, double min, double max, double val, int digits, double step,
                          double step_page) {
  // The page size of 0 keeps `max` reachable, because an adjustment stops at its upper bound less
  // the page size: a range to 100 with page size 10 would end at 90.
  auto adjustment = Gtk::Adjustment::create(val, min, max, step, step_page, 0);
  // `step` is used twice, as the arrow increment above and here as the rate at which the change
  // speeds up while an arrow is held.
  auto* spin = Gtk::manage(new Gtk::SpinButton(adjustment, step, digits));
  spin->set_alignment(0.5);
  box.add(*spin);
  return spin;
}

Gtk::Notebook* add_notebook(Gtk::Box& box, bool show_tabs, bool show_border) {
  auto* book = Gtk::manage(new Gtk::Notebook());
  book->property_margin() = 0;
  book->set_show_tabs(show_tabs);
  book->set_show_border(show_border);
  // Taking a Gtk::Box rather than any container is what allows this packing with expand and fill.
  box.pack_start(*book, true, true, 0);
  return book;
}

Gtk::Box* add_tab(Gtk::Notebook& book, const std::string& title, int margin, int spacing) {
  auto* page = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, spacing));
  page->property_margin() = margin;
  // The title becomes a plain label, so markup in it would be shown literally.
  book.append_page(*page, *Gtk::manage(new Gtk::Label(title)));
  return page;
}

Gtk::Label* gtk_box_add_header(Gtk::Container& box, const std::string& text) {
  auto* label = Gtk::manage(new Gtk::Label());
  label->set_markup("<b>" + text + "</b>");
  label->set_xalign(0);
  label->set_margin_bottom(6);
  box.add(*label);
  return label;
}

void gtk_menu_add_separator(Gtk::Menu& menu) {
  auto* separator = Gtk::manage(new Gtk::SeparatorMenuItem());
  // The colour is set for the normal state only; other states keep the theme's.
  Gdk::RGBA color("rgba(200,200,200,1)");
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gtk_widget_override_color(GTK_WIDGET(separator->gobj()), GTK_STATE_FLAG_NORMAL, color.gobj());
  G_GNUC_END_IGNORE_DEPRECATIONS
  menu.append(*separator);
}

// The size groups are constant references, so unlike the button builders this one cannot create
// them: the caller makes both beforehand, and an empty one just means no alignment.
Gtk::MenuItem* gtk_menu_add_item(Gtk::Menu& menu, const std::string& label, const std::string& tooltip,
                                 Gtk::Widget* icon_image, const Glib::RefPtr<Gtk::SizeGroup>& sg_icon,
                                 const Glib::RefPtr<Gtk::SizeGroup>& sg_label) {
  auto* item = Gtk::manage(new Gtk::MenuItem());
  menu.append(*item);
  // A menu item holds a single child, so icon and label share this box.
  auto* box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 3));
  item->add(*box);

  Gtk::Widget* icon_slot = icon_image != nullptr ? Gtk::manage(icon_image) : Gtk::manage(new Gtk::Label());
  box->add(*icon_slot);
  if (sg_icon)
    sg_icon->add_widget(*icon_slot);

  auto* text = Gtk::manage(new Gtk::Label(label));
  text->set_xalign(0);
  text->set_margin_end(6);
  box->add(*text);
  if (sg_label)
    sg_label->add_widget(*text);

  // The tooltip belongs to the inner box, so asking the returned item for its tooltip text does
  // not find it.
  box->set_tooltip_text(tooltip);
  return item;
}

// Compares addresses and does not descend, so a label inside a child button is not found;
// gtk_container_get_children reaches such widgets.
bool gtk_container_has_child(Gtk::Container& container, const Gtk::Widget& widget) {
  for (const Gtk::Widget* child : container.get_children())
    if (child == &widget)
      return true;
  return false;
}

// The result is a snapshot: later additions are missing from it, and a pointer must not be used
// once its widget is destroyed.
std::vector<Gtk::Widget*> gtk_container_get_children(Gtk::Container& container) {
  std::vector<Gtk::Widget*> found;
  collect_children(container, found);
  return found;
}

} // namespace ombrix::gtk_helper
