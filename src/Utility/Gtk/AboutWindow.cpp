/*
 * Builds the about dialog in two phases: the constructor lays out both pages without content and
 * wires the buttons, and initialize() later copies the property values into the widgets. The
 * properties are not watched, so a value set after initialize() does not reach the screen. Credit
 * lists go through add_section() to add_line(), which picks a label or a link for each line. The
 * web link and the credit links both open through open_link(). switch_page() flips the two pages
 * together and relies on the credits page starting hidden.
 */
#include "Utility/Gtk/AboutWindow.h"

#include "Utility/GLibOwned.h"
#include "Utility/Gettext.h"
#include "Utility/Gtk/Icons.h"

#include <glibmm/main.h>

#include <cstring>

namespace ombrix {

namespace {

// Used for both width and height, in pixels, without keeping the picture's ratio; a logo should
// therefore be square.
constexpr int kLogoSize = 128;

// The two leading spaces keep the text off the image, and always_show_image overrides the desktop
// setting that hides images in buttons. Calling it again replaces the earlier face.
void set_button_face(Gtk::Button& button, const char* text, const char* stock_id) {
  button.set_label(std::string("  ") + text);
  button.set_image(*Gtk::manage(gtk_helper::stock_image(stock_id, Gtk::ICON_SIZE_MENU)));
  button.set_always_show_image(true);
}

} // namespace

// The type name given to ObjectBase registers a GObject type of its own, which the Glib::Property
// members need to install themselves.
AboutWindow::AboutWindow()
    : Glib::ObjectBase("AboutWindow"), artists_(*this, "artists"), authors_(*this, "authors"),
      contributors_(*this, "contributors"), comments_(*this, "comments", ""),
      copyright_(*this, "copyright", ""), documenters_(*this, "documenters"), donations_(*this, "donations"),
      license_(*this, "license", ""), logo_(*this, "logo"), program_name_(*this, "program-name", ""),
      translators_(*this, "translators"), third_party_(*this, "third-party"), version_(*this, "version", ""),
      website_(*this, "website", ""), website_label_(*this, "website-label", "") {
  set_position(Gtk::WIN_POS_CENTER_ON_PARENT);
  property_destroy_with_parent() = true;
  set_modal(true);
  set_skip_taskbar_hint(false);
  set_default_size(450, 400);

  vbox_main_ = get_content_area();
  vbox_main_->property_margin() = 6;
  vbox_main_->set_spacing(6);
  vbox_main_->add(vbox_logo_);
  vbox_main_->add(vbox_credits_);
  // The caller's show_all() must skip this page, so that the dialog opens on the logo page.
  vbox_credits_.set_no_show_all(true);
  vbox_lines_.set_margin_top(10);

  build_logo_page();
  build_credits_page();
  build_buttons();
}

void AboutWindow::build_logo_page() {
  img_logo_.set_margin_top(6);
  img_logo_.set_margin_bottom(6);
  vbox_logo_.add(img_logo_);
  vbox_logo_.add(lbl_program_name_);
  lbl_version_.set_margin_top(5);
  vbox_logo_.add(lbl_version_);
  lbl_comments_.set_margin_top(10);
  vbox_logo_.add(lbl_comments_);
  lbtn_website_.set_margin_top(5);
  vbox_logo_.add(lbtn_website_);
  lbl_copyright_.set_margin_top(5);
  vbox_logo_.add(lbl_copyright_);
  lbl_spacer_.set_margin_top(20);
  vbox_logo_.add(lbl_spacer_);
  // The false connects ahead of the button's default handler, so a true result from open_link()
  // stops GTK from opening the link again.
  lbtn_website_.signal_activate_link().connect([this] { return open_link(lbtn_website_); }, false);
}

void AboutWindow::build_credits_page() {
  sw_credits_.set_shadow_type(Gtk::SHADOW_ETCHED_IN);
  sw_credits_.set_hexpand(true);
  sw_credits_.set_vexpand(true);
  vbox_credits_.add(sw_credits_);
  sw_credits_.add(vbox_lines_);
}

void AboutWindow::build_buttons() {
  // The buttons go straight into the action area, without response ids, so their own click
  // handlers do all the work.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  auto* action_area = Glib::wrap(GTK_BOX(gtk_dialog_get_action_area(gobj())));
  G_GNUC_END_IGNORE_DEPRECATIONS
  set_credits_button_face(false);
  set_button_face(btn_close_, _("Close"), "gtk-close");
  action_area->add(btn_credits_);
  action_area->add(btn_close_);
  btn_credits_.signal_clicked().connect(sigc::mem_fun(*this, &AboutWindow::switch_page));
  // Destroying a visible dialog also hides it, which is the signal delete_when_closed() waits for.
  btn_close_.signal_clicked().connect([this] { gtk_widget_destroy(GTK_WIDGET(gobj())); });
}

// The face names the page a click leads to, not the one on screen.
void AboutWindow::set_credits_button_face(bool credits_shown) {
  if (credits_shown)
    set_button_face(btn_credits_, _("Back"), "gtk-go-back");
  else
    set_button_face(btn_credits_, _("Credits"), "gtk-about");
}

// A second call would append all credit sections again, because the rows are not cleared first.
void AboutWindow::initialize() {
  set_title(get_program_name());
  if (auto logo = get_logo())
    img_logo_.set(logo->scale_simple(kLogoSize, kLogoSize, Gdk::INTERP_HYPER));

  // These are the caller's own markup, placed as they are.
  lbl_program_name_.set_markup("<span size='larger'>" + get_program_name() + "</span>");
  // A bare ampersand or less-than sign in these values does not parse as Pango markup, so the
  // caller has to escape it.
  lbl_version_.set_markup("v" + get_version());
  lbl_comments_.set_markup(get_comments());
  lbl_copyright_.set_markup("<span>" + get_copyright() + "</span>");
  lbtn_website_.set_uri(get_website());
  lbtn_website_.set_label(get_website_label());

  add_section(_("Authors"), get_authors());
  add_section(_("Contributions"), get_contributors());
  add_section(_("Third Party Tools"), get_third_party());
  add_section(_("Artists"), get_artists());
  add_section(_("Translators"), get_translators());
  add_section(_("Documenters"), get_documenters());
  add_section(_("Donations"), get_donations());

  // With no credit rows the button would lead to an empty page. Hiding alone is not enough, as the
  // caller's show_all() would bring it back.
  if (vbox_lines_.get_children().empty()) {
    btn_credits_.hide();
    btn_credits_.set_no_show_all(true);
  }
}

// The title passes through add_line() as well, so a translated title must not contain a colon or
// it becomes a link.
void AboutWindow::add_section(const Glib::ustring& title, const Lines& lines) {
  if (lines.empty())
    return;
  add_line("<b>" + title + "</b>\n");
  for (const auto& line : lines)
    add_line(line + "\n");
  add_line("\n");
}

std::string AboutWindow::credit_address(const std::string& line) {
  const auto colon = line.find(':');
  if (colon == std::string::npos)
    return "";
  std::string address = line.substr(colon + 1);
  // add_section() ends each line with a newline, which must not become part of the link.
  if (!address.empty() && address.back() == '\n')
    address.pop_back();
  // An address that names its scheme already (https:, mailto:, ...) is
  // complete; prefixing it would break it. A host with a port
  // ("example.org:8080") reads like a scheme too, but a scheme is never
  // followed by a digit.
  if (const glib::Block<char> scheme(g_uri_parse_scheme(address.c_str())); scheme) {
    // Index of the character after the scheme's colon. For "Ann:host:8080" the address is
    // "host:8080", the scheme "host" and the index 5; the digit 8 there marks a port, so the
    // address still gets a prefix.
    const std::size_t after_scheme = std::strlen(scheme.get()) + 1;
    if (after_scheme >= address.size() || !g_ascii_isdigit(address[after_scheme]))
      return address;
  }
  // Tested after the scheme, so a full web address containing an at sign is not turned into a mail
  // link.
  if (address.find('@') != std::string::npos)
    return "mailto:" + address;
  return "http://" + address;
}

// Text without a colon is read as markup, while the name on a link is shown as plain text. Either
// way the row belongs to the box and stays invisible until a show_all() reaches it.
void AboutWindow::add_line(const std::string& text) {
  const auto colon = text.find(':');
  if (colon == std::string::npos) {
    auto* label = Gtk::manage(new Gtk::Label());
    label->set_markup(text);
    label->set_valign(Gtk::ALIGN_START);
    label->set_line_wrap(true);
    label->set_line_wrap_mode(Pango::WRAP_WORD);
    vbox_lines_.add(*label);
    return;
  }
  auto* link = Gtk::manage(new Gtk::LinkButton(credit_address(text), text.substr(0, colon)));
  link->signal_activate_link().connect([this, link] { return open_link(*link); }, false);
  vbox_lines_.add(*link);
}

// The URI is read at the click, so the web link's handler can be connected before initialize()
// sets the target.
bool AboutWindow::open_link(Gtk::LinkButton& button) {
  GError* error = nullptr;
  // No parent window: the launch finishes asynchronously and would use the
  // window after this dialog may already be gone; the default screen serves.
  if (gtk_show_uri_on_window(nullptr, button.get_uri().c_str(), GDK_CURRENT_TIME, &error))
    return true;
  // Left to the link button's own handling, which reports nothing either.
  g_clear_error(&error);
  return false;
}

void AboutWindow::switch_page() {
  vbox_logo_.set_visible(!vbox_logo_.get_visible());
  vbox_credits_.set_visible(!vbox_credits_.get_visible());
  const bool credits_shown = vbox_credits_.get_visible();
  // The page's no_show_all flag also kept the caller's show_all() from its children. They are
  // shown here on the first switch; later switches find them visible.
  if (credits_shown && !sw_credits_.get_visible())
    sw_credits_.show_all();
  set_credits_button_face(credits_shown);
}

// The object must come from new, and this may be called only once, as each call adds another
// delete. Deletion waits for the idle handler because GTK is still working on the dialog while it
// emits hide. Any hide counts, including one by the caller.
void AboutWindow::delete_when_closed() {
  signal_hide().connect([this] { Glib::signal_idle().connect_once([this] { delete this; }); });
}

} // namespace ombrix
