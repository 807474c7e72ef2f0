#include "Entry.h"

#include "Main.h"

#include "Utility/AppInfo.h"
#include "Utility/GLibOwned.h"
#include "Utility/Gettext.h"
#include "Utility/Gtk/Icons.h"
#include "Utility/Logging.h"
#include "Utility/ProcessHelper.h"

#include <gtk/gtk.h>
#include <gtkmm/main.h>
#include <libintl.h>

#include <csignal>
#include <cstdio>

namespace quorvin {

namespace logging = ombrix::logging;
namespace app_info = ombrix::app_info;

void set_locale() {
  textdomain(GETTEXT_PACKAGE);
  bind_textdomain_codeset(GETTEXT_PACKAGE, "utf-8");
  bindtextdomain(GETTEXT_PACKAGE, "/usr/share/locale");
}

std::string main_help_message() {
  return std::string("\n") + app_info::kDisplayName + " v" + app_info::kVersion + " by " +
         app_info::kAuthorName + " (" + app_info::kAuthorEmail + ")\n";
}

bool is_help_request(int argc, char** argv) {
  if (argc < 2)
    return false;
  const std::string first = ombrix::glib::take_string(g_utf8_strdown(argv[1], -1));
  return first == "--help" || first == "-h";
}

int run(int argc, char** argv) {
  // A reader that went away must be a failed write, not the end of the tray.
  std::signal(SIGPIPE, SIG_IGN);

  logging::log_debug("setting locale...");
  set_locale();
  gtk_init(&argc, &argv);
  // The C++ wrappers of the widgets need their type table too.
  Gtk::Main::init_gtkmm_internals();
  logging::log_console_timestamp = false;
  logging::log_debug_to_console = true;

  if (is_help_request(argc, argv)) {
    std::fputs(main_help_message().c_str(), stdout);
    std::fflush(stdout);
    return 0;
  }

  logging::log_enabled = false;
  ombrix::process_helper::init_tmp("quorvin");
  logging::log_enabled = true;

  // The menu images are read below the data directory the program was
  // installed to.
  ombrix::gtk_helper::set_shared_icon_root(QUORVIN_DATADIR);

  // The constructor may end the process itself (a required command missing).
  Main app(argc, argv);
  App = &app;
  App->start_application(argc, argv);
  App->exit_app();
  App = nullptr;
  return 0;
}

} // namespace quorvin
