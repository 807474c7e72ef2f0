// A small modal dialog that asks for support: a message and a column of five
// buttons - two donation pages, a mail to the maker, the maker's web site,
// and OK. The link buttons open their target with the desktop's opener and
// keep the dialog open; OK closes it (which ends the caller's modal run).
#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/dialog.h>
#include <gtkmm/label.h>

#include <string>

namespace ombrix {

class DonationWindow : public Gtk::Dialog {
public:
  DonationWindow();

  // The targets of the four link buttons.
  static std::string payment_page();
  static std::string mail_help_page();
  static std::string mail_address();
  static std::string website();

  // The whole text the dialog shows.
  static std::string message();

  Gtk::Label& message_label() { return lbl_message_; }
  Gtk::Box& button_column() { return vbox_buttons_; }

private:
  void add_link_button(const char* text, const std::string& target);

  Gtk::Label lbl_message_;
  Gtk::Box vbox_buttons_{Gtk::ORIENTATION_VERTICAL, 6};
};

} // namespace ombrix
