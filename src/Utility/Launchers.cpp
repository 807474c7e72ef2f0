#include "Utility/Launchers.h"

#include "Utility/ChildProcess.h"
#include "Utility/FileSystem.h"
#include "Utility/GLibOwned.h"
#include "Utility/Logging.h"
#include "Utility/ProcessHelper.h"
#include "Utility/System.h"

#include <initializer_list>

namespace ombrix::system {

using file_system::shell_quote;

namespace {

constexpr const char* kFileManagers[] = {"nemo", "nautilus", "thunar", "pantheon-files", "marlin"};

// A result of 0 from the script runner counts as started.
bool launch(const std::string& command) {
  return process_helper::exec_script_async(command) == 0;
}

// The program part goes in unquoted so that it can carry options, as "gedit --new-document" does;
// it must therefore be fixed text, while the value may hold blanks or quotes.
bool launch_with(const std::string& program, const std::string& value) {
  return launch(program + " " + shell_quote(value));
}

// The first present program of the list, or "".
std::string first_present(std::initializer_list<const char*> programs) {
  for (const char* program : programs)
    if (command_exists(program))
      return program;
  return "";
}

// The variable's value, or "" when it is unset.
std::string env_text(const char* name) {
  const char* value = g_getenv(name);
  return value != nullptr ? value : "";
}

// Both values come from one reading, and micros is only the fraction of a second: 2.5 s elapsed
// gives 2.5 and 500000.
struct Reading {
  double seconds;
  gulong micros;
};

Reading read_timer(GTimer* timer, bool stop) {
  Reading reading{};
  reading.seconds = g_timer_elapsed(timer, &reading.micros);
  // Stopping a stopped GLib timer moves its end to now, so a second
  // reading would no longer give the first one's value.
  if (stop && g_timer_is_active(timer))
    g_timer_stop(timer);
  return reading;
}

} // namespace

bool xdg_open(const std::string& file) {
  if (!command_exists("xdg-open"))
    return false;
  return launch_with("xdg-open", file);
}

bool exo_open_folder(const std::string& dir_path, bool xdg_first) {
  if (xdg_first && command_exists("xdg-open"))
    return launch_with("xdg-open", dir_path);
  // The first manager present decides: its launch result is returned even when it is false, and no
  // later one is tried.
  for (const char* manager : kFileManagers)
    if (command_exists(manager))
      return launch_with(manager, dir_path);
  if (!xdg_first && command_exists("xdg-open"))
    return launch_with("xdg-open", dir_path);
  return false;
}

bool exo_open_textfile(const std::string& txt_file) {
  if (command_exists("exo-open"))
    return launch_with("exo-open", txt_file);
  if (command_exists("gedit"))
    return launch_with("gedit --new-document", txt_file);
  return false;
}

bool exo_open_url(const std::string& url) {
  const std::string browser = first_present({"exo-open", "firefox", "chromium-browser"});
  return !browser.empty() && launch_with(browser, url);
}

void open_terminal_window(const std::string& terminal_emulator, const std::string& working_dir,
                          const std::string& script_file_to_execute, bool run_as_admin) {
  // pkexec starts programs with a reduced environment, so env hands the display variables on; the
  // script's shell expands them before pkexec runs.
  std::string command = run_as_admin ? "pkexec env DISPLAY=\"$DISPLAY\" XAUTHORITY=\"$XAUTHORITY\" " : "";
  std::string terminal = "xfce4-terminal";
  if (command_exists(terminal_emulator))
    terminal = terminal_emulator;
  else if (command_exists("gnome-terminal"))
    terminal = "gnome-terminal";
  command += shell_quote(terminal);
  if (terminal == "gnome-terminal" || terminal == "xfce4-terminal") {
    if (!working_dir.empty())
      command += " --working-directory=" + shell_quote(working_dir);
    // The terminal splits this text into words itself, so the script path
    // is quoted once more inside it.
    if (!script_file_to_execute.empty())
      command += " -e " + shell_quote(shell_quote(script_file_to_execute) +
                                      "\n; echo Press ENTER to exit... ; read dummy;");
  }
  logging::log_debug(command);
  launch(command);
}

bool launch_as_admin(const std::vector<std::string>& argv) {
  std::vector<std::string> command = {"pkexec", "env", "DISPLAY=" + env_text("DISPLAY"),
                                      "XAUTHORITY=" + env_text("XAUTHORITY")};
  command.insert(command.end(), argv.begin(), argv.end());
  const std::string error = spawn_detached(command);
  if (error.empty())
    return true;
  logging::log_error(error);
  return false;
}

Timer timer_start() {
  Timer timer(g_timer_new());
  g_timer_start(timer.get());
  return timer;
}

uint64_t timer_elapsed(GTimer* timer, bool stop) {
  g_return_val_if_fail(timer != nullptr, 0);
  // The cast cuts the fraction off: 12.9 ms gives 12 here, while timer_elapsed_string rounds it to
  // "13 ms".
  return static_cast<uint64_t>(read_timer(timer, stop).seconds * 1000);
}

std::string timer_elapsed_string(GTimer* timer, bool stop) {
  g_return_val_if_fail(timer != nullptr, "");
  return glib::take_string(g_strdup_printf("%.0f ms", read_timer(timer, stop).seconds * 1000));
}

void timer_elapsed_print(GTimer* timer, bool stop) {
  g_return_if_fail(timer != nullptr);
  const Reading reading = read_timer(timer, stop);
  char seconds[G_ASCII_DTOSTR_BUF_SIZE];
  g_ascii_dtostr(seconds, sizeof seconds, reading.seconds);
  logging::log_msg(std::string(seconds) + " " + std::to_string(reading.micros) + "\n");
}

void sleep_ms(int ms) {
  if (ms <= 0)
    return;
  // Widening comes before the multiplication because an int product would overflow above 2147483
  // ms.
  g_usleep(static_cast<gulong>(static_cast<uint64_t>(ms) * 1000));
}

} // namespace ombrix::system
