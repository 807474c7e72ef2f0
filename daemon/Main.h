// The daemon program around its command loop: the start-up checks, the
// single-instance lock and the exit routine.
//
// The daemon runs as root, started by the tray through pkexec, with its
// standard streams connected to the tray. It refuses to run (status 0,
// nothing but an error line) when it is not root or udisksctl is missing;
// otherwise it ends an earlier daemon, takes the lock and serves commands
// until "exit" or the end of its input.
#pragma once

#include "Utility/AppLock.h"

#include <memory>

namespace quorvin::daemon {

class Main {
public:
  Main() = default;

  // Checks, lock and command loop; answers the process's exit status.
  int run();

  bool check_admin_access();
  bool check_dependencies();
  void lock_app();
  // False when a line came without the session key: the daemon then ends
  // with status 1 at once and leaves its lock file.
  bool start_application();
  void exit_app();

private:
  std::unique_ptr<ombrix::AppLock> app_lock_;
};

} // namespace quorvin::daemon
