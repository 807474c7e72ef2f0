/*
 * Edits the custom icon settings held by App and passes each change on to the tray. The
 * constructor fills the widgets from App before it connects their signals, so filling them writes
 * nothing back; a short timer then runs the toggle handler once to bring the other widgets in
 * line. From there an edit goes from the widget to its handler, then to App and the indicator, and
 * Close saves the result. The handlers check App for null, so the window also works without one.
 */
#include "SettingsWindow.h"

#include "Main.h"
#include "Quorvin.h"
#include "Utility/FileSystem.h"
#include "Utility/Gettext.h"
#include "Utility/Gtk/Icons.h"
#include "Utility/Gtk/WidgetBuilders.h"
#include "Utility/Logging.h"

#include <glibmm/main.h>
#include <gtkmm/buttonbox.h>
#include <gtkmm/filechooserdialog.h>
#include <gtkmm/label.h>
#include <gtkmm/sizegroup.h>

namespace quorvin {

namespace file_system = ombrix::file_system;
namespace gtk_helper = ombrix::gtk_helper;
namespace logging = ombrix::logging;

SettingsWindow::SettingsWindow(Gtk::Window* parent) {
  if (parent != nullptr) {
    set_transient_for(*parent);
    set_position(Gtk::WIN_POS_CENTER_ON_PARENT);
  } else {
    set_position(Gtk::WIN_POS_CENTER);
  }
  set_modal(true);
  set_skip_taskbar_hint(true);
  set_skip_pager_hint(true);
  set_deletable(false);
  set_resizable(false);
  if (auto icon = gtk_helper::get_app_icon(16, ".svg"))
    set_icon(icon);
  set_title(_("Settings"));

  vbox_main_.set_margin_start(12);
  vbox_main_.set_margin_end(12);
  vbox_main_.set_margin_top(12);
  vbox_main_.set_margin_bottom(12);
  vbox_main_.set_size_request(400, 400);
  add(vbox_main_);

  auto* header = Gtk::manage(new Gtk::Label());
  header->set_markup(std::string("<b>") + _("System Tray Icon") + "</b>");
  header->set_xalign(0);
  header->set_margin_bottom(6);
  vbox_main_.add(*header);

  init_option_custom_icon();
  create_actions();
  show_all();

  // Fires once, 100 ms later, from the main loop.
  tmr_init_ = Glib::signal_timeout().connect(sigc::mem_fun(*this, &SettingsWindow::init_delayed), 100);
  logging::log_debug("MainWindow(): exit");
}

SettingsWindow::~SettingsWindow() {
  // A window destroyed within its first 100 ms still has the timer pending.
  tmr_init_.disconnect();
}

SettingsWindow* SettingsWindow::open(Gtk::Window* parent) {
  auto* window = new SettingsWindow(parent);
  // The hide signal is emitted from inside the window's own calls, such as on_close_clicked.
  // Deleting the window here would free it while those methods are still on the stack, so the
  // delete waits until the main loop is idle.
  window->signal_hide().connect([window] { Glib::signal_idle().connect_once([window] { delete window; }); });
  return window;
}

void SettingsWindow::init_option_custom_icon() {
  chk_custom_icon_.set_label(_("Use custom icon"));
  chk_custom_icon_.set_active(App != nullptr && App->use_custom_tray_icon);
  chk_custom_icon_.set_margin_start(6);
  vbox_main_.add(chk_custom_icon_);

  vbox_main_.pack_start(hbox_icon_, false, true, 0);

  txt_custom_icon_.set_hexpand(true);
  txt_custom_icon_.set_margin_start(6);
  hbox_icon_.pack_start(txt_custom_icon_, true, true, 0);
  // A stored path whose file is gone leaves the entry empty, but App keeps that path until the
  // entry changes.
  if (App != nullptr && file_system::file_exists(App->custom_tray_icon_path))
    txt_custom_icon_.set_text(App->custom_tray_icon_path);
  txt_custom_icon_.signal_changed().connect(sigc::mem_fun(*this, &SettingsWindow::on_icon_path_changed));
  txt_custom_icon_.signal_icon_release().connect(
      [this](Gtk::EntryIconPosition, const GdkEventButton*) { select_icon_file(); });

  btn_select_.set_label(std::string(" ") + _("Select") + " ");
  btn_select_.set_size_request(80, -1);
  btn_select_.set_tooltip_text(_("Select icon file"));
  hbox_icon_.pack_start(btn_select_, false, true, 0);
  btn_select_.signal_clicked().connect(sigc::mem_fun(*this, &SettingsWindow::select_icon_file));

  chk_custom_icon_.signal_toggled().connect(sigc::mem_fun(*this, &SettingsWindow::on_custom_icon_toggled));
}

void SettingsWindow::create_actions() {
  // The empty label takes up the spare height and so pushes the button box to the bottom.
  auto* spacer = Gtk::manage(new Gtk::Label());
  spacer->set_vexpand(true);
  vbox_main_.add(*spacer);

  auto* button_box = Gtk::manage(new Gtk::ButtonBox(Gtk::ORIENTATION_HORIZONTAL));
  button_box->set_margin_start(0);
  button_box->set_margin_end(0);
  button_box->set_margin_bottom(0);
  button_box->set_margin_top(6);
  vbox_main_.add(*button_box);

  Glib::RefPtr<Gtk::SizeGroup> size_group;
  btn_close_ = gtk_helper::add_button(*button_box, _("Close"), "", size_group,
                                      gtk_helper::stock_image("gtk-close", Gtk::ICON_SIZE_BUTTON));
  btn_close_->signal_clicked().connect(sigc::mem_fun(*this, &SettingsWindow::on_close_clicked));
}

bool SettingsWindow::init_delayed() {
  tmr_init_.disconnect();
  logging::log_debug("SettingsWindow(): init_delayed()");
  chk_custom_icon_.set_active(App != nullptr && App->use_custom_tray_icon);
  // set_active() emits the signal only when the state changes, so it is sent by hand here. Without
  // it, the entry and the Select button would stay sensitive when the option starts switched off.
  chk_custom_icon_.toggled();
  logging::log_debug("SettingsWindow(): init_delayed(): exit");
  return false;
}

void SettingsWindow::refresh_tray_icon() {
  if (App != nullptr && App->indicator != nullptr)
    App->indicator->refresh_tray_icon();
}

// Runs for every edit of the text, so App holds partial paths while the user types. For a path
// that names no file, custom_tray_icon() returns none.
void SettingsWindow::on_icon_path_changed() {
  if (App != nullptr)
    App->custom_tray_icon_path = txt_custom_icon_.get_text();
  refresh_tray_icon();
}

void SettingsWindow::on_custom_icon_toggled() {
  const bool active = chk_custom_icon_.get_active();
  if (App != nullptr)
    App->use_custom_tray_icon = active;
  txt_custom_icon_.set_sensitive(active);
  btn_select_.set_sensitive(active);
  refresh_tray_icon();
}

// Starts from the path in App, not from the entry's text; a missing file or a path without a
// parent leads to the system icon folder.
std::string SettingsWindow::chooser_folder() const {
  if (App != nullptr && file_system::file_exists(App->custom_tray_icon_path)) {
    if (auto parent = file_system::file_parent(App->custom_tray_icon_path))
      return *parent;
  }
  return "/usr/share/icons/";
}

void SettingsWindow::select_icon_file() {
  Gtk::FileChooserDialog chooser(*this, "Select Path", Gtk::FILE_CHOOSER_ACTION_OPEN);
  chooser.add_button("_Cancel", Gtk::RESPONSE_CANCEL);
  chooser.add_button("_Open", Gtk::RESPONSE_ACCEPT);
  chooser.set_select_multiple(false);
  chooser.set_current_folder(chooser_folder());
  chooser.set_modal(true);
  // Setting the text fires the entry's changed signal, and on_icon_path_changed then stores the
  // path and refreshes the tray. Cancel changes nothing.
  if (chooser.run() == Gtk::RESPONSE_ACCEPT)
    txt_custom_icon_.set_text(chooser.get_filename());
}

void SettingsWindow::on_close_clicked() {
  if (App != nullptr)
    App->save_app_config();
  refresh_tray_icon();
  // Comes last because hiding starts the deletion of a window made by open().
  hide();
}

} // namespace quorvin
