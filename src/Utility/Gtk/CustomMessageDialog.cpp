#include "Utility/Gtk/CustomMessageDialog.h"

#include "Utility/Gtk/Icons.h"
#include "Utility/Misc.h"

namespace ombrix {

CustomMessageDialog::CustomMessageDialog(const std::string& msg_title, const std::string& msg_body,
                                         Gtk::MessageType type, Gtk::Window* parent, Gtk::ButtonsType buttons)
    : Glib::ObjectBase("CustomMessageDialog"), msg_title_(msg_title), msg_body_(msg_body), type_(type),
      buttons_(buttons) {
  if (parent != nullptr)
    set_transient_for(*parent);
  set_modal(true);
  init_window();
  show_all();
  limit_message_height();
}

const char* CustomMessageDialog::icon_name_for(Gtk::MessageType type) {
  switch (type) {
  case Gtk::MESSAGE_WARNING:
    return "gtk-dialog-warning";
  case Gtk::MESSAGE_QUESTION:
    return "gtk-dialog-question";
  case Gtk::MESSAGE_ERROR:
    return "gtk-dialog-error";
  // Covers MESSAGE_INFO and MESSAGE_OTHER.
  default:
    return "gtk-dialog-info";
  }
}

void CustomMessageDialog::init_window() {
  set_title("");
  set_position(Gtk::WIN_POS_CENTER_ON_PARENT);
  if (auto icon = gtk_helper::get_app_icon(16, ".png"))
    set_icon(icon);
  set_resizable(false);
  set_deletable(false);
  set_skip_taskbar_hint(true);
  set_skip_pager_hint(true);

  vbox_main_ = get_content_area();
  vbox_main_->property_margin() = 6;
  hbox_message_.property_margin() = 6;
  vbox_main_->add(hbox_message_);

  // The names are stock ids, which resolve to the theme's dialog icons.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gtk_image_set_from_stock(img_icon_.gobj(), icon_name_for(type_), GTK_ICON_SIZE_DIALOG);
  G_GNUC_END_IGNORE_DEPRECATIONS
  img_icon_.set_margin_end(12);
  hbox_message_.add(img_icon_);

  lbl_msg_.set_markup("<span weight=\"bold\" size=\"x-large\">" + misc::escape_html(msg_title_, true) +
                      "</span>\n\n" + misc::escape_html(msg_body_, true));
  lbl_msg_.set_xalign(0);
  lbl_msg_.set_max_width_chars(70);
  lbl_msg_.set_line_wrap(true);
  lbl_msg_.set_line_wrap_mode(Pango::WRAP_WORD_CHAR);

  sw_msg_.set_hexpand(true);
  sw_msg_.set_vexpand(true);
  sw_msg_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  // Without this the area asks only for the label's narrowest wrapping (one
  // word per line); the label's own 70-character limit decides instead.
  sw_msg_.set_propagate_natural_width(true);
  sw_msg_.add(lbl_msg_);
  hbox_message_.add(sw_msg_);

  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gtk_widget_set_margin_top(gtk_dialog_get_action_area(gobj()), 12);
  G_GNUC_END_IGNORE_DEPRECATIONS
  add_buttons();
  focus_ok_button();
}

// The dialog owns the buttons and the members only point to them. A click makes run() return the
// response id given here, and the underscore marks the Alt key letter.
void CustomMessageDialog::add_buttons() {
  // The labels are fixed: these boxes must read the same in every language.
  switch (buttons_) {
  case Gtk::BUTTONS_OK:
    btn_ok_ = add_button("_Ok", Gtk::RESPONSE_OK);
    break;
  case Gtk::BUTTONS_OK_CANCEL:
    btn_ok_ = add_button("_Ok", Gtk::RESPONSE_OK);
    btn_cancel_ = add_button("_Cancel", Gtk::RESPONSE_CANCEL);
    break;
  case Gtk::BUTTONS_YES_NO:
    btn_yes_ = add_button("_Yes", Gtk::RESPONSE_YES);
    btn_no_ = add_button("_No", Gtk::RESPONSE_NO);
    break;
  // Other types, such as BUTTONS_NONE or BUTTONS_CLOSE, get no button at all.
  default:
    break;
  }
}

void CustomMessageDialog::focus_ok_button() {
  // Return (or Space) then closes a box that only reports something; a
  // question keeps no default, so a stray Return answers neither Yes nor No.
  if (btn_ok_ == nullptr)
    return;
  set_default_response(Gtk::RESPONSE_OK);
  btn_ok_->grab_focus();
}

void CustomMessageDialog::limit_message_height() {
  // Only a shown dialog has allocated its label, so this runs after show_all.
  if (lbl_msg_.get_allocated_height() > kMaxMessageHeight) {
    int minimum_width = 0;
    int natural_width = 0;
    // The natural width is requested again along with the height, so that only the height is cut:
    // a label 650 pixels tall gets an area of 400, while one of exactly 400 does not scroll.
    sw_msg_.get_preferred_width(minimum_width, natural_width);
    sw_msg_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    sw_msg_.set_size_request(natural_width, kMaxMessageHeight);
    // Keeps the text clear of the vertical scrollbar.
    lbl_msg_.set_margin_end(25);
  } else {
    // With scrolling off, the area has to take the label's full height, so short messages show no
    // scrollbar.
    sw_msg_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_NEVER);
  }
}

} // namespace ombrix
