// One-call builders for the usual pieces of a window: buttons, radio and
// check buttons, spin buttons, notebooks and their tabs, headers and menu
// items, and two queries over a container's children.
//
// Each builder creates its widget managed by the container it is added to
// and returns it; the pointer stays valid as long as the container holds it.
#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/checkbutton.h>
#include <gtkmm/container.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/menu.h>
#include <gtkmm/menuitem.h>
#include <gtkmm/notebook.h>
#include <gtkmm/radiobutton.h>
#include <gtkmm/sizegroup.h>
#include <gtkmm/spinbutton.h>
#include <gtkmm/togglebutton.h>

#include <string>
#include <vector>

namespace ombrix::gtk_helper {

// A button with a tooltip and an optional image, always shown (the button
// takes the image over: pass a new one, such as get_shared_icon gives). Every
// button built with the same `size_group` variable joins one horizontal group,
// made on the first call when the variable is empty, so they share one width.
Gtk::Button* add_button(Gtk::Container& box, const std::string& text, const std::string& tooltip,
                        Glib::RefPtr<Gtk::SizeGroup>& size_group, Gtk::Image* icon = nullptr);
Gtk::ToggleButton* add_toggle_button(Gtk::Container& box, const std::string& text, const std::string& tooltip,
                                     Glib::RefPtr<Gtk::SizeGroup>& size_group, Gtk::Image* icon = nullptr);

// A radio button in the group of `another_radio_in_group` (a new group when
// null), or a check button; `text` is Pango markup.
Gtk::RadioButton* add_radio(Gtk::Container& box, const std::string& text,
                            Gtk::RadioButton* another_radio_in_group);
Gtk::CheckButton* add_checkbox(Gtk::Container& box, const std::string& text);

// A spin button from `min` to `max` at `val`, with `digits` decimals, centred.
Gtk::SpinButton* add_spin(Gtk::Container& box, double min, double max, double val, int digits, double step,
                          double step_page);

// A notebook packed at the start of `box`, expanding; and a page of it whose
// content box is returned.
Gtk::Notebook* add_notebook(Gtk::Box& box, bool show_tabs, bool show_border);
Gtk::Box* add_tab(Gtk::Notebook& book, const std::string& title, int margin, int spacing);

// A bold, left-aligned header; `text` is markup and is not escaped.
Gtk::Label* gtk_box_add_header(Gtk::Container& box, const std::string& text);

// A light separator item at the end of the menu.
void gtk_menu_add_separator(Gtk::Menu& menu);

// A menu item of an icon slot (`icon_image`, which the item takes over, or an
// empty placeholder) and a label; items that share the size groups line their
// labels up whether or not they have an icon.
Gtk::MenuItem* gtk_menu_add_item(Gtk::Menu& menu, const std::string& label, const std::string& tooltip,
                                 Gtk::Widget* icon_image, const Glib::RefPtr<Gtk::SizeGroup>& sg_icon,
                                 const Glib::RefPtr<Gtk::SizeGroup>& sg_label);

// True when `widget` is a direct child of `container`.
bool gtk_container_has_child(Gtk::Container& container, const Gtk::Widget& widget);

// Every widget below `container`, depth first: each child, then what it holds.
std::vector<Gtk::Widget*> gtk_container_get_children(Gtk::Container& container);

} // namespace ombrix::gtk_helper
