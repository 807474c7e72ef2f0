// The application object's side of the daemon client: making it on the first
// LUKS action (and again after one has ended) and telling it to end at exit.
#include "Main.h"

#include "Utility/DaemonClient.h"
#include "Utility/Logging.h"

namespace quorvin {

void Main::init_daemon() {
  if (daemon && !daemon->has_ended())
    return;
  // A client whose daemon has gone (authentication refused, a crash) is
  // replaced, so one refusal does not end LUKS actions for the whole run.
  if (daemon)
    ombrix::logging::log_msg("The daemon has ended; starting it again");
  daemon = ombrix::Daemon::create(QUORVIN_DAEMON_PATH, true);
  daemon->start_daemon();
}

void Main::stop_daemon() {
  // A daemon that has not taken its key yet ends by itself when the program
  // ends and its input closes.
  if (daemon && daemon->get_is_ready() && !daemon->has_ended())
    daemon->send_command("exit");
}

} // namespace quorvin
