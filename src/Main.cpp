#include "Main.h"

#include "Quorvin.h"
#include "SettingsFile.h"
#include "Utility/FileSystem.h"
#include "Utility/Gettext.h"
#include "Utility/Gtk/Dialogs.h"
#include "Utility/Logging.h"
#include "Utility/ProcessHelper.h"
#include "Utility/StartupEntry.h"
#include "Utility/System.h"

#include <gtk/gtk.h>

#include <array>
#include <cstdlib>
#include <vector>

namespace quorvin {

namespace file_system = ombrix::file_system;
namespace logging = ombrix::logging;
namespace system = ombrix::system;

// run() assigns this only after the constructor has returned, so code called during construction
// still finds it null.
Main* App = nullptr;

namespace {

// Names the lock, the settings file and the autostart entry. Another value would leave existing
// settings unread and miss the lock of an instance running under the old name.
constexpr const char* kAppName = "quorvin";

// Every command the program needs, looked up in full at each start.
constexpr std::array<const char*, 12> kRequiredCommands = {
    "rsync", "/sbin/blkid", "df", "mount", "umount", "fuser", "crontab", "cp", "rm", "touch", "ln", "sync"};

// Shows an error box without a parent and ends the process with status 0.
[[noreturn]] void stop_with_box(const std::string& title, const std::string& message) {
  logging::log_error(message);
  // The box needs GTK to be initialised already. std::exit() then skips the destructors of stack
  // objects, so run()'s Main is not destroyed.
  ombrix::gtk_helper::gtk_messagebox(title, message, nullptr, true);
  std::exit(0);
}

} // namespace

// This constructor and the destructor are defaulted here because startup_entry_ points to a type
// the header only declares, and deleting it needs the full type.
Main::Main() = default;

Main::Main(int /*argc*/, char** /*argv*/) {
  logging::log_debug("Main()");
  // Comes first so that a missing command ends this process before lock_app() has ended a running
  // instance.
  check_dependencies();
  lock_app();
  init_members();
  load_app_config();
  startup_entry_ = std::make_unique<ombrix::StartupEntry>(user_login, kAppName, "startup", 2);
  startup_entry_->create(kAppName);
  logging::log_debug("Main(): ok");
}

Main::~Main() = default;

void Main::check_dependencies() {
  logging::log_debug("check_dependencies()");
  const std::vector<std::string> commands(kRequiredCommands.begin(), kRequiredCommands.end());
  const std::vector<std::string> paths = ombrix::process_helper::get_cmd_paths(commands);
  std::string missing;
  for (size_t i = 0; i < commands.size(); ++i) {
    // paths must hold one result per command in the same order; an empty one marks the command as
    // not found. Without rsync and df the box lists " * rsync" and " * df" on separate lines.
    if (paths[i].empty())
      missing += " * " + commands[i] + "\n";
  }
  if (missing.empty())
    return;
  stop_with_box(_("Missing Dependencies"),
                std::string(_("Commands listed below are not available on this system")) + ":\n\n" + missing +
                    "\n" + _("Please install required packages and try running Quorvin again"));
}

void Main::lock_app() {
  // lock_root is read here, so a different directory must be set before this call.
  app_lock = std::make_unique<ombrix::AppLock>(kAppName, lock_root);
  app_lock->kill_existing_process();
  app_lock->create("");
}

void Main::init_members() {
  user_login = system::get_username();
  user_home = system::get_user_home(user_login);
  // A home of /home/ann gives /home/ann/.config/quorvin.json.
  app_conf_path = user_home + "/.config/" + kAppName + ".json";
}

void Main::load_app_config() {
  logging::log_debug("load_app_config()");
  if (!file_system::file_exists(app_conf_path)) {
    logging::log_debug("first run mode: config file not found");
    return;
  }
  // A file that cannot be read, and anything at the path that is no
  // regular file of a settings file's size (a FIFO, a device, a link to
  // one), reads like a file that does not parse: off and empty. The reader
  // logs why.
  const auto text = file_system::file_read_regular(app_conf_path, kSettingsFileMaxSize);
  const AppSettings loaded =
      text ? settings_from_text(*text, {use_custom_tray_icon, custom_tray_icon_path}) : AppSettings{};
  use_custom_tray_icon = loaded.use_custom_tray_icon;
  custom_tray_icon_path = loaded.custom_tray_icon_path;
  logging::log_msg(std::string(_("App config loaded")) + ": '" + app_conf_path + "'");
}

void Main::save_app_config() {
  logging::log_debug("load_app_config()");
  const std::string text = settings_to_text({use_custom_tray_icon, custom_tray_icon_path});
  // A failed write is logged by the writer; the program goes on.
  file_system::file_write(app_conf_path, text);
  logging::log_msg(std::string(_("App config saved")) + ": '" + app_conf_path + "'");
}

void Main::exit_app() {
  logging::log_debug("exit_app()");
  stop_daemon();
  // An object built without arguments holds no lock unless lock_app() was called on it.
  if (app_lock)
    app_lock->remove();
  save_app_config();
  // run() calls this once more after gtk_main() has returned. The level is 0 then, and
  // gtk_main_quit() may only be called inside a running loop.
  if (gtk_main_level() > 0)
    gtk_main_quit();
}

bool Main::start_application(int /*argc*/, char** /*argv*/) {
  logging::log_debug("start_application()");
  logging::log_debug("Creating MainWindow");
  auto tray = std::make_unique<Quorvin>();
  gtk_main();
  // Destroyed while App is still set, so the indicator's destructor can clear App->indicator.
  tray.reset();
  return true;
}

void Main::check_admin_access() {
  if (system::user_is_admin())
    return;
  stop_with_box(_("Admin Access Required"),
                std::string(_("This application requires admin access to perform some actions.")) + "\n" +
                    _("Please re-run the application as admin."));
}

} // namespace quorvin
