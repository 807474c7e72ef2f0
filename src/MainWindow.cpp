/*
 * Gives the window its title from the application's name and version, its icon and the box that
 * fills it, without showing anything.
 */
#include "MainWindow.h"

#include "Utility/AppInfo.h"
#include "Utility/Gtk/Icons.h"
#include "Utility/Logging.h"

namespace quorvin {

namespace logging = ombrix::logging;

MainWindow::MainWindow() {
  logging::log_debug("MainWindow()");
  set_title(std::string(ombrix::app_info::kDisplayName) + " v" + ombrix::app_info::kVersion);
  set_position(Gtk::WIN_POS_CENTER);
  set_modal(true);
  set_default_size(kDefaultWidth, kDefaultHeight);
  // The lookup may yield no icon; the window is then built without one.
  if (auto icon = ombrix::gtk_helper::get_app_icon(16, ".png"))
    set_icon(icon);
  vbox_main_.set_margin_start(0);
  vbox_main_.set_margin_end(0);
  vbox_main_.set_margin_top(0);
  vbox_main_.set_margin_bottom(0);
  add(vbox_main_);
  logging::log_debug("MainWindow(): exit");
}

MainWindow::~MainWindow() {
  // Disconnecting an empty connection does nothing, so this holds whether or not a timeout was
  // ever set.
  tmr_init_.disconnect();
}

void MainWindow::init_delayed() {
  tmr_init_.disconnect();
  logging::log_debug("MainWindow(): init_delayed()");
  logging::log_debug("MainWindow(): init_delayed(): exit");
}

} // namespace quorvin
