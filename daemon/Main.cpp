/*
 * Takes the daemon from its start-up checks to its exit status. The checks come before the lock,
 * so a start they turn down leaves a running daemon alone. After that, run() blocks in the command
 * loop, and exit_app() gives the lock back only when the loop finished normally.
 */
#include "Main.h"

#include "CommandLoop.h"
#include "Utility/Logging.h"
#include "Utility/ProcessHelper.h"
#include "Utility/System.h"

#include <unistd.h>

#include <string>
#include <vector>

namespace quorvin::daemon {

using ombrix::logging::log_debug;
using ombrix::logging::log_error;

namespace {

constexpr const char* kAppName = "quorvin-daemon";

} // namespace

int Main::run() {
  log_debug("Main()");
  if (!check_admin_access() || !check_dependencies())
    return 0;
  lock_app();
  if (!start_application())
    return 1;
  log_debug("Main(): ok");
  exit_app();
  return 0;
}

bool Main::check_admin_access() {
  if (ombrix::system::user_is_admin())
    return true;
  log_error("Not running as admin!");
  return false;
}

bool Main::check_dependencies() {
  log_debug("check_dependencies()");
  const std::vector<std::string> required = {"udisksctl"};
  std::string missing;
  // Collects the absent commands, separated by spaces, so that one log line can name them
  // together.
  for (const std::string& command : required) {
    if (!ombrix::process_helper::get_cmd_path(command).empty())
      continue;
    if (!missing.empty())
      missing += " ";
    missing += command;
  }
  if (missing.empty())
    return true;
  log_error("Missing dependencies!");
  log_error(" * " + missing);
  return false;
}

void Main::lock_app() {
  app_lock_ = std::make_unique<ombrix::AppLock>(kAppName);
  app_lock_->kill_existing_process();
  // Taking the lock may fail (another process holds it); the daemon serves
  // all the same, as the tray is waiting for it.
  app_lock_->create("");
}

bool Main::start_application() {
  // The loop keeps a reference to this reader, so it is declared first and outlives the loop.
  LineReader input = LineReader::for_fd(STDIN_FILENO);
  CommandLoop loop(input, CommandLoop::standard_output(), CommandLoop::script_runner(),
                   CommandLoop::udev_rule_path_from_environment());
  return loop.start_application() == CommandLoop::End::kFinished;
}

void Main::exit_app() {
  log_debug("exit_app()");
  // The pointer is null until lock_app() has run; an earlier call removes nothing.
  if (app_lock_)
    app_lock_->remove();
}

} // namespace quorvin::daemon
