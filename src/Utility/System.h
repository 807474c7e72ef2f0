// Questions about the user, the running program and the machine: root
// rights, the desktop user and home, the program's own path, the uptime, the
// running desktop, the reachability of the internet, whether a command
// exists and whether the machine booted through EFI; and a shutdown.
//
// Nothing here keeps state. Every failure is a result (false, "", 0, -1,
// "Unknown" or "root"), never an exception. The screen size needs GDK and
// lives in Gtk/Screen.h; the launchers and timers of the same group
// are in Launchers.h.
#pragma once

#include <string>
#include <vector>

namespace ombrix::system {

// The host the public-host internet check pings: a well-known name that is
// always answered.
inline constexpr const char* kPublicPingHost = "google.com";

// True when the process may raise a scheduling priority, which only root
// may: a short-lived "sleep" child is set to nice -5 and read back.
bool user_is_admin();

// The desktop user: SUDO_USER when set and not empty, else whoami; "root"
// when neither gives a name.
std::string get_username();

// The numeric id of the user, or -1.
int get_user_id(const std::string& user_name);

// "/root" for root, else "/home/<name>"; no password-database lookup.
std::string get_user_home(const std::string& user_name);

// The program's own executable (the target of /proc/self/exe) and its
// directory; "" on error.
std::string get_app_path();
std::string get_app_dir();

// Seconds since boot, from /proc/uptime through cat; 0 when cat cannot run.
double get_uptime_seconds();

// "Cinnamon", "Xfce", "LXDE", "Gnome", "Elementary", "Unity", "KDE" from the
// first of their processes that runs, or "Unknown".
std::string get_desktop_name();

// One ping with a one-second deadline: to the default gateway, to
// kPublicPingHost, and the first, falling back to the second.
bool check_internet_via_gateway();
bool check_internet_via_public_host();
bool check_internet();

// Starts "shutdown -h now" without waiting; true when it was started.
bool shutdown();

// True when `which` finds the command.
bool command_exists(const std::string& command);

bool is_efi_boot();

// The names of all entries of the directory (file_system::dir_list_names).
std::vector<std::string> list_dir_names(const std::string& path);

} // namespace ombrix::system
