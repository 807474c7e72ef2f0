/*
 * Lays out the whole donation dialog in its constructor, so there is nothing to set up before
 * showing it. The link targets and the text come from static functions over app_info constants and
 * can be read without a window; add_link_button() ties one target to one button. The dialog's own
 * action area is hidden, and OK sits last in the button column and destroys the dialog instead of
 * sending a response.
 */
#include "Utility/Gtk/DonationWindow.h"

#include "Utility/AppInfo.h"
#include "Utility/Gettext.h"
#include "Utility/Gtk/Icons.h"
#include "Utility/Launchers.h"

namespace ombrix {

namespace {

// Widens a button by three spaces on each side: "OK" becomes 8 characters.
std::string padded(const char* text) {
  return std::string("   ") + text + "   ";
}

} // namespace

DonationWindow::DonationWindow() : Glib::ObjectBase("DonationWindow") {
  set_title(_("Donate"));
  set_position(Gtk::WIN_POS_CENTER_ON_PARENT);
  property_destroy_with_parent() = true;
  set_modal(true);
  set_deletable(true);
  set_skip_taskbar_hint(false);
  // The height is less than the content needs, so the dialog opens just as tall as its content.
  set_default_size(400, 20);
  if (auto icon = gtk_helper::get_app_icon(16, ".png"))
    set_icon(icon);

  Gtk::Box* content = get_content_area();
  content->property_margin() = 6;
  content->set_homogeneous(false);
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  GtkWidget* action_area = gtk_dialog_get_action_area(gobj());
  G_GNUC_END_IGNORE_DEPRECATIONS
  gtk_widget_hide(action_area);
  // Without this the caller's show_all() would bring the empty action area back.
  gtk_widget_set_no_show_all(action_area, TRUE);

  lbl_message_.set_text(message());
  lbl_message_.set_line_wrap(true);
  content->pack_start(lbl_message_, true, true, 0);

  vbox_buttons_.set_margin_start(50);
  vbox_buttons_.set_margin_end(50);
  vbox_buttons_.set_margin_top(20);
  content->pack_start(vbox_buttons_, false, false, 0);

  add_link_button(_("Donate with PayPal"), payment_page());
  add_link_button(_("Donate with Google Wallet"), mail_help_page());
  // mail_address() gives the bare address, so the scheme is added here.
  add_link_button(_("Send Email"), "mailto:" + mail_address());
  add_link_button(_("Visit Website"), website());

  auto* ok = Gtk::manage(new Gtk::Button(padded(_("OK"))));
  // If the dialog is in run(), destroying it makes run() return RESPONSE_NONE.
  ok->signal_clicked().connect([this] { gtk_widget_destroy(GTK_WIDGET(gobj())); });
  vbox_buttons_.add(*ok);
}

void DonationWindow::add_link_button(const char* text, const std::string& target) {
  auto* button = Gtk::manage(new Gtk::Button(padded(text)));
  // The target is captured by value, because the reference parameter may be gone by the time of
  // the click.
  button->signal_clicked().connect([target] { system::xdg_open(target); });
  vbox_buttons_.add(*button);
}

// Opens the payment form with 10 USD filled in. The account goes into the query unencoded, so the
// constant must already be fit for a URL.
std::string DonationWindow::payment_page() {
  return std::string("https://") + app_info::kPaymentServiceHost +
         "/cgi-bin/webscr?business=" + app_info::kDonationAccount +
         "&cmd=_xclick&currency_code=USD&amount=10&item_name=Quorvin%20Donation";
}

std::string DonationWindow::mail_help_page() {
  return std::string("https://") + app_info::kMailHelpHost + "/mail/answer/3141103?hl=en";
}

std::string DonationWindow::mail_address() {
  return app_info::kAuthorEmail;
}

std::string DonationWindow::website() {
  return app_info::kWebsitePlain;
}

// Only the literal is translated; the name and address follow it unchanged. A translation has to
// keep the final newline so that the name starts its own line, and editing the English text loses
// the existing translations, since it is the lookup key.
std::string DonationWindow::message() {
  return std::string(_(
             "Did you find this software useful?\n\nYou can buy me a coffee or make a donation via PayPal to "
             "show your support. Or just drop me an email and say Hi. This application is completely free "
             "and will continue to remain that way. Your contributions will help in keeping this project "
             "alive and improving it further.\n\nFeel free to send me an email if you find any issues in "
             "this application or if you need any changes. Suggestions and feedback are always "
             "welcome.\n\nThanks,\n")) +
         app_info::kAuthorName + "\n(" + app_info::kAuthorEmail + ")";
}

} // namespace ombrix
