// Entry of the privileged helper daemon.
#include "Main.h"
#include "Utility/Gettext.h"
#include "Utility/Logging.h"
#include "Utility/ProcessHelper.h"

#include <clocale>
#include <csignal>

namespace {

void set_locale() {
  ombrix::logging::log_debug("setting locale...");
  std::setlocale(LC_ALL, "");
  bindtextdomain(GETTEXT_PACKAGE, "/usr/share/locale");
  bind_textdomain_codeset(GETTEXT_PACKAGE, "utf-8");
}

} // namespace

int main() {
  // The tray going away must end the daemon through the end of its input,
  // not through a signal in the middle of a command.
  std::signal(SIGPIPE, SIG_IGN);
  set_locale();

  namespace logging = ombrix::logging;
  logging::log_console_timestamp = false;
  logging::log_debug_to_console = false;
  logging::log_enabled = false;
  ombrix::process_helper::init_tmp("quorvin-daemon");
  logging::log_enabled = true;

  quorvin::daemon::Main app;
  return app.run();
}
