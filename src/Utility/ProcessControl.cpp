/*
 * Finds processes by reading the output of pidof, ps and pgrep or by walking /proc, and acts on
 * them through kill(2), the kill program and the priority calls. In ps listings a line becomes an
 * id through first_field and atoi, so text that is no number turns into 0 and is skipped.
 * Terminating and killing share signal_with_children, which builds on get_child_pids; pausing and
 * resuming share run_kill_program. No state is kept between calls, so an answer describes only the
 * moment it was read.
 */
#include "Utility/ProcessControl.h"

#include "Utility/FileSystem.h"
#include "Utility/GLibOwned.h"
#include "Utility/Gettext.h"
#include "Utility/Logging.h"
#include "Utility/Misc.h"
#include "Utility/ProcessHelper.h"

#include <glib.h>
#include <signal.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>

namespace ombrix::process_helper {

using file_system::shell_quote;

namespace {

using misc::split;
using misc::strip_view;

// The first blank-separated field of a ps line, as ps right-aligns its ids.
std::string first_field(std::string_view line) {
  // Stripping first matters: "  812 pts/0" would otherwise split into an empty first piece. An
  // empty line still gives one empty piece, so front() has something to return.
  return std::string(split(strip_view(line), " ").front());
}

bool all_digits(const char* text) {
  if (*text == '\0')
    return false;
  for (; *text != '\0'; ++text)
    if (!g_ascii_isdigit(*text))
      return false;
  return true;
}

// The same process first, then (when asked) the children it had before it
// was signalled, so that they are reached even after it is gone.
void signal_with_children(int pid, bool kill_children, int signal_number) {
  if (pid <= 0)
    return;
  const std::vector<int> children = get_child_pids(pid);
  ::kill(pid, signal_number);
  if (!kill_children)
    return;
  for (int child : children)
    if (child > 0)
      ::kill(child, signal_number);
}

// The option goes into the command line unquoted, so pass a fixed word: "-STOP" and 42 give "kill
// -STOP 42".
int run_kill_program(const char* option, int pid) {
  if (pid <= 0)
    return -1;
  return exec_sync(std::string("kill ") + option + " " + std::to_string(pid)).status;
}

// Reads errno, so call it straight after the failing operation, before another call can overwrite
// it.
void log_read_error(const std::string& path) {
  logging::log_error(std::string(g_strerror(errno)) + ": " + path);
}

// Both ps and pgrep exit with 0 only on a match. A tool that cannot start is logged and counts as
// "not found".
bool ps_finds(const std::vector<std::string>& argv) {
  CommandResult result = run_child(argv);
  if (result.status == -1) {
    logging::log_error(result.error);
    return false;
  }
  return result.status == 0;
}

} // namespace

int get_pid_by_name(const std::string& name) {
  if (name.empty())
    return -1;
  CommandResult result = exec_sync("pidof -- " + shell_quote(name));
  if (!result.std_out || result.std_out->empty())
    return -1;
  // pidof prints its ids on one line and atoi stops at the first blank, so "812 640" gives 812.
  return std::atoi(std::string(split(*result.std_out, "\n").front()).c_str());
}

int get_pid_by_command(const std::string& cmdline) {
  if (cmdline.empty())
    return -1;
  GError* error = nullptr;
  GDir* proc = g_dir_open("/proc", 0, &error);
  if (proc == nullptr) {
    logging::log_error(error->message);
    g_error_free(error);
    return -1;
  }
  int found = -1;
  for (const char* name; found < 0 && (name = g_dir_read_name(proc)) != nullptr;) {
    if (!all_digits(name))
      continue;
    gchar* contents = nullptr;
    gsize length = 0;
    const std::string path = std::string("/proc/") + name + "/cmdline";
    // A process can end between the listing and this read, so a failure just moves on to the next
    // entry.
    if (!g_file_get_contents(path.c_str(), &contents, &length, nullptr))
      continue;
    const glib::Block<gchar> held(contents);
    std::string command;
    // The kernel ends each argument with a NUL byte: the 6 bytes "ls\0-l\0" are read at offsets 0
    // and 3 and become " ls -l". A kernel thread has no arguments and leaves the command empty,
    // which cannot match.
    for (gsize start = 0; start < length;) {
      const std::string argument(contents + start);
      command += " " + argument;
      start += argument.size() + 1;
    }
    if (command.find(cmdline) != std::string::npos)
      found = std::atoi(name);
  }
  g_dir_close(proc);
  return found;
}

void read_process_io_counters(int pid, int64_t& read_bytes, int64_t& written_bytes) {
  // Zeroed first, so that every early return leaves defined values.
  read_bytes = 0;
  written_bytes = 0;
  const std::string path = "/proc/" + std::to_string(pid) + "/io";
  if (!g_file_test(path.c_str(), G_FILE_TEST_EXISTS))
    return;
  std::ifstream file(path);
  if (!file.is_open()) {
    // Another user's counters, for one, are not ours to read.
    log_read_error(path);
    return;
  }
  std::string line;
  while (std::getline(file, line)) {
    if (line.rfind("rchar:", 0) == 0)
      read_bytes = std::strtoll(std::string(strip_view(line.substr(6))).c_str(), nullptr, 0);
    else if (line.rfind("wchar:", 0) == 0)
      written_bytes = std::strtoll(std::string(strip_view(line.substr(6))).c_str(), nullptr, 0);
  }
  // The loop normally ends at end of file, which does not set bad(); only a real read error is
  // logged, and counters already parsed are kept.
  if (file.bad())
    log_read_error(path);
}

bool process_is_running(long pid) {
  return ps_finds({"ps", "--pid", std::to_string(pid)});
}

bool process_is_running_by_name(const std::string& proc_name) {
  if (proc_name.empty())
    return false;
  return ps_finds({"pgrep", "-f", "--", proc_name});
}

std::vector<int> get_child_pids(int pid) {
  std::vector<int> children;
  CommandResult result = exec_sync("ps --ppid " + std::to_string(pid));
  if (!result.std_out)
    return children;
  for (std::string_view line : split(*result.std_out, "\n")) {
    const int child = std::atoi(first_field(line).c_str());
    // The header line starts with "PID" and the piece after the last line end is empty; atoi makes
    // both 0.
    if (child != 0)
      children.push_back(child);
  }
  return children;
}

void process_terminate(int pid, bool kill_children) {
  signal_with_children(pid, kill_children, SIGTERM);
}

void process_kill(int pid, bool kill_children) {
  signal_with_children(pid, kill_children, SIGKILL);
}

int process_pause(int pid) {
  return run_kill_program("-STOP", pid);
}

int process_resume(int pid) {
  return run_kill_program("-CONT", pid);
}

void process_quit_by_name(const std::string& cmd_name, const std::string& cmd_to_match, bool exact_match) {
  if (cmd_name.empty())
    return;
  CommandResult result = exec_sync("ps w -C " + shell_quote(cmd_name));
  if (!result.std_out)
    return;
  for (std::string_view line : split(*result.std_out, "\n")) {
    // For "bash /tmp/a.sh", the text "a.sh" matches only when exact_match is false, since a slash
    // and not a blank stands before it.
    const bool matches =
        exact_match ? line.ends_with(" " + cmd_to_match) : line.find(cmd_to_match) != std::string::npos;
    if (!matches)
      continue;
    const std::string id = first_field(line);
    const int pid = std::atoi(id.c_str());
    if (pid <= 0)
      continue;
    ::kill(pid, SIGTERM);
    logging::log_debug(std::string(_("Stopped")) + ": [PID=" + id + "] ");
  }
}

// Unlike the signalling functions, this accepts 0, which the kernel takes as the calling process.
int process_get_priority(int pid) {
  return ::getpriority(PRIO_PROCESS, static_cast<id_t>(pid));
}

void process_set_priority(int pid, int priority) {
  if (process_get_priority(pid) == priority)
    return;
  ::setpriority(PRIO_PROCESS, static_cast<id_t>(pid), priority);
}

// Lowering a nice value, as from 5 back to 0, usually needs extra rights, so the process may stay
// at low priority.
void process_set_priority_normal(int pid) {
  process_set_priority(pid, 0);
}

void process_set_priority_low(int pid) {
  process_set_priority(pid, 5);
}

} // namespace ombrix::process_helper
