// The tray program's application object: one per process, made by the entry
// and reached through `App`.
//
// Its constructor runs the start-up checks and set-up in a fixed order: the
// twelve required commands, the single-instance lock (ending an earlier
// instance of this program), the user, home and settings path, the settings
// file and the autostart entry. It holds the two settings, owns the daemon
// client once a LUKS action has made one, refers to the indicator and runs
// the exit sequence.
#pragma once

#include "Utility/AppLock.h"

#include <memory>
#include <string>

namespace ombrix {
class Daemon;
class StartupEntry;
} // namespace ombrix

namespace quorvin {

class Quorvin;

class Main {
public:
  // The start-up sequence; may end the process (a required command missing).
  Main(int argc, char** argv);
  // A bare object: nothing checked, locked or read (tests build one and set
  // its members).
  Main();
  ~Main();
  Main(const Main&) = delete;
  Main& operator=(const Main&) = delete;

  std::string app_conf_path;
  std::string user_login;
  std::string user_home;
  std::string log_dir = "/var/log/quorvin";
  std::string log_file;
  std::unique_ptr<ombrix::AppLock> app_lock;
  bool use_custom_tray_icon = false;
  std::string custom_tray_icon_path;
  std::shared_ptr<ombrix::Daemon> daemon;
  Quorvin* indicator = nullptr;
  // Where the lock directory is made; the system's lock directory unless a
  // test points it elsewhere.
  std::string lock_root = ombrix::AppLock::kDefaultLockRoot;

  void check_dependencies();
  void lock_app();
  void init_members();
  void load_app_config();
  void save_app_config();
  // Daemon "exit", lock removed, settings saved, main loop quit.
  void exit_app();
  // Builds the indicator and runs the main loop until it quits.
  bool start_application(int argc, char** argv);
  // Ends the process with a box when the user has no root rights.
  void check_admin_access();

  // The daemon client (MainDaemon.cpp): made and started once.
  void init_daemon();
  // Sends "exit" to the daemon when one exists.
  void stop_daemon();

  // Session logs (SessionLog.cpp).
  void init_logs();
  void log_sysinfo();
  void clean_logs();

private:
  std::unique_ptr<ombrix::StartupEntry> startup_entry_;
};

// The one application object of the process; null before the entry makes it.
extern Main* App;

} // namespace quorvin
