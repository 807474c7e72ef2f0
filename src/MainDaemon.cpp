// The application object's side of the daemon client: making it on the first
// LUKS action and telling it to end at exit.
#include "Main.h"

#include "Utility/Logging.h"

namespace quorvin {

void Main::init_daemon() {
  ombrix::logging::log_msg("init_daemon: not built yet");
}

void Main::stop_daemon() {
  if (daemon)
    ombrix::logging::log_msg("stop_daemon: not built yet");
}

} // namespace quorvin
