/*
 * Answers questions about the user and the machine by running small commands, scanning for
 * processes or looking at /proc and /sys, then reducing output or exit status to a plain value.
 * Checks written as scripts go through process_helper, while a few programs are spawned directly.
 * Larger answers build on smaller ones: the program's directory on its path, the internet check on
 * two pings tried in turn.
 */
#include "Utility/System.h"

#include "Utility/ChildProcess.h"
#include "Utility/FileSystem.h"
#include "Utility/GLibOwned.h"
#include "Utility/Logging.h"
#include "Utility/Misc.h"
#include "Utility/ProcessControl.h"
#include "Utility/ProcessHelper.h"

#include <glib.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstdlib>

namespace ombrix::system {

using file_system::shell_quote;
using logging::log_error;

namespace {

// Below the usual 0, because lowering the nice value is what needs the privilege.
constexpr int kProbePriority = -5;

bool script_succeeds(const std::string& script) {
  return process_helper::exec_script_sync(script).status == 0;
}

// `host` goes in unquoted, so that the gateway check can pass a command for the shell to expand; a
// literal name is quoted by the caller.
std::string ping_line(const std::string& host) {
  return "ping -q -w 1 -c 1 " + host + "\n";
}

} // namespace

bool user_is_admin() {
  // Only has to outlive the priority calls; it ends by itself and GLib reaps it.
  const char* argv[] = {"sleep", "10", nullptr};
  GPid pid = 0;
  GError* error = nullptr;
  // The probe child must not hold our standard streams open: in the daemon
  // they are the pipes to the tray, which sees our end only when they close.
  const auto flags = static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDIN_FROM_DEV_NULL |
                                              G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL);
  if (!g_spawn_async(nullptr, const_cast<char**>(argv), nullptr, flags, nullptr, nullptr, &pid, &error)) {
    log_error(error->message);
    g_error_free(error);
    return false;
  }
  ::setpriority(PRIO_PROCESS, static_cast<id_t>(pid), kProbePriority);
  // -1 is also a valid priority, so only errno shows a failed read; it is cleared because
  // setpriority may have set it.
  errno = 0;
  const int priority = ::getpriority(PRIO_PROCESS, static_cast<id_t>(pid));
  return errno == 0 && priority == kProbePriority;
}

std::string get_username() {
  // Quoted, so that the value is printed as it is, without globbing.
  CommandResult result = process_helper::exec_script_sync("echo \"${SUDO_USER:-$(whoami)}\"");
  // echo prints at least a line feed: a name that is empty after stripping
  // is no name either.
  const std::string name = misc::strip(result.std_out.value_or(""));
  return name.empty() ? "root" : name;
}

int get_user_id(const std::string& user_name) {
  if (user_name.empty())
    return -1;
  // "--": a name that starts with "-" is still a name, not an option.
  CommandResult result = process_helper::exec_sync("id -u -- " + shell_quote(user_name));
  // `id` prints nothing on standard output for an unknown user; "1000\n" gives 1000, since atoi
  // stops at the line feed.
  if (!result.std_out || result.std_out->empty())
    return -1;
  return std::atoi(result.std_out->c_str());
}

std::string get_user_home(const std::string& user_name) {
  if (user_name == "root")
    return "/root";
  return "/home/" + user_name;
}

std::string get_app_path() {
  GError* error = nullptr;
  gchar* target = g_file_read_link("/proc/self/exe", &error);
  if (target == nullptr) {
    log_error(error->message);
    g_error_free(error);
    return "";
  }
  return glib::take_string(target);
}

std::string get_app_dir() {
  const std::string path = get_app_path();
  if (path.empty())
    return "";
  return file_system::file_parent(path).value_or("");
}

double get_uptime_seconds() {
  CommandResult result = run_child({"cat", "/proc/uptime"});
  if (result.status == -1) {
    log_error(result.error);
    return 0;
  }
  const std::string text = result.std_out.value_or("");
  // "350.25 1200.50" gives 350.25. g_ascii_strtod reads the point as decimal in every locale,
  // where strtod would follow the current one.
  return g_ascii_strtod(text.substr(0, text.find(' ')).c_str(), nullptr);
}

std::string get_desktop_name() {
  static const struct {
    const char* process;
    const char* desktop;
  } kDesktops[] = {
      {"cinnamon", "Cinnamon"},  {"xfdesktop", "Xfce"},       {"lxsession", "LXDE"},
      {"gnome-shell", "Gnome"},  {"wingpanel", "Elementary"}, {"unity-panel-service", "Unity"},
      {"plasma-desktop", "KDE"},
  };
  // With both cinnamon and gnome-shell running, the earlier entry wins and the answer is
  // "Cinnamon".
  for (const auto& entry : kDesktops)
    if (process_helper::get_pid_by_name(entry.process) > 0)
      return entry.desktop;
  return "Unknown";
}

bool check_internet_via_gateway() {
  // From "default via GATEWAY dev eth0" cut takes the third field, and exit $? passes on ping's
  // own status.
  return script_succeeds(ping_line("`ip r | grep default | cut -d ' ' -f 3`") + "exit $?");
}

bool check_internet_via_public_host() {
  return script_succeeds(ping_line(shell_quote(kPublicPingHost)) + "exit $?");
}

bool check_internet() {
  // A gateway that answers settles the matter, without the second ping.
  return check_internet_via_gateway() || check_internet_via_public_host();
}

bool shutdown() {
  const std::string error = spawn_detached({"shutdown", "-h", "now"});
  if (error.empty())
    return true;
  log_error(error);
  return false;
}

bool command_exists(const std::string& command) {
  return !command.empty() && !process_helper::get_cmd_path(command).empty();
}

bool is_efi_boot() {
  return file_system::dir_exists("/sys/firmware/efi");
}

std::vector<std::string> list_dir_names(const std::string& path) {
  return file_system::dir_list_names(path);
}

} // namespace ombrix::system
