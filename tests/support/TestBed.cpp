/*
 * Tells tests what the machine offers, runs commands for them, and supplies file helpers, awkward
 * sample texts and two guards that undo their work when destroyed. The have_ checks look at the
 * live environment, some by running a command through run(), and the missing_ functions turn a
 * negative answer into a reason to skip, or an empty text. Those answers are not cached, so they
 * follow what a test does to PATH or the bus variables in between.
 */
#include "support/TestBed.h"

#include "Utility/ChildProcess.h"
#include "Utility/Device/MountsFile.h"
#include "Utility/Misc.h"

#include <ftw.h>
#include <glib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace quorvin::test {

bool is_root() {
  return ::geteuid() == 0;
}

bool have_command(const std::string& name) {
  gchar* found = g_find_program_in_path(name.c_str());
  g_free(found);
  return found != nullptr;
}

bool have_display() {
  // A DISPLAY that is set but empty counts as no display.
  return g_getenv("DISPLAY") != nullptr && *g_getenv("DISPLAY") != '\0';
}

bool have_session_bus() {
  return g_getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr;
}

bool have_system_bus() {
  // A socket file alone may be left over from a bus that is gone.
  struct stat info {};
  if (::stat("/run/dbus/system_bus_socket", &info) != 0 || !S_ISSOCK(info.st_mode))
    return false;
  // GetId is answered by the bus daemon itself, so success shows that it is alive without
  // depending on any service on the bus.
  return run({"gdbus", "call", "--system", "--dest", "org.freedesktop.DBus", "--object-path",
              "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.GetId"}) == 0;
}

bool have_udevd() {
  return run({"pgrep", "-x", "systemd-udevd"}) == 0;
}

bool have_notification_daemon() {
  if (!have_session_bus())
    return false;
  std::string out;
  run({"gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
       "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.NameHasOwner",
       "org.freedesktop.Notifications"},
      &out);
  // The call succeeds whether or not the name has an owner, so the printed reply decides, not the
  // exit status. A call that fails prints no "true" and counts as no daemon.
  return out.find("true") != std::string::npos;
}

std::string missing_root() {
  return is_root() ? "" : "needs root";
}
std::string missing_command(const std::string& name) {
  return have_command(name) ? "" : "needs the command " + name;
}
std::string missing_display() {
  return have_display() ? "" : "needs an X display (run through scripts/test.sh)";
}
std::string missing_session_bus() {
  return have_session_bus() ? "" : "needs a session bus";
}
std::string missing_system_bus() {
  return have_system_bus() ? "" : "needs the system bus";
}
std::string missing_udevd() {
  return have_udevd() ? "" : "needs a running udevd";
}
std::string missing_notification_daemon() {
  return have_notification_daemon() ? "" : "needs a notification daemon on the session bus";
}
std::string missing_loop_devices() {
  if (!is_root())
    return "loop devices need root";
  if (::access("/dev/loop-control", W_OK) != 0)
    return "no /dev/loop-control";
  if (!have_command("losetup"))
    return "needs losetup";
  return "";
}

int run(const std::vector<std::string>& argv, std::string* out, std::string* err,
        const std::optional<std::string>& input) {
  ombrix::ChildOptions options;
  options.input = input;
  ombrix::CommandResult result = ombrix::run_child(argv, options);
  if (out != nullptr)
    *out = result.std_out.value_or("");
  if (err != nullptr)
    *err = result.std_err.value_or("");
  // A child ended by a signal has no exit status and gives -1 too. Real exit statuses lie between
  // 0 and 255, so they cannot be mistaken for it.
  if (result.status == -1 || !WIFEXITED(result.status))
    return -1;
  return WEXITSTATUS(result.status);
}

std::optional<std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return std::nullopt;
  std::ostringstream text;
  // Reading to the end of the stream instead of asking for a size matters for files under /proc,
  // which report a size of 0. NUL bytes are kept, and an empty file gives an empty text, unlike
  // one that cannot be opened.
  text << in.rdbuf();
  return text.str();
}

void write_file(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

std::string output_dir() {
  const char* configured = g_getenv("QUORVIN_TEST_OUTPUT");
  std::string dir = configured != nullptr ? configured : std::string(QUORVIN_BINARY_DIR) + "/test-output";
  g_mkdir_with_parents(dir.c_str(), 0755);
  return dir;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream split(text);
  // A newline at the end adds no empty last line, while empty lines in between are kept:
  // "a\n\nb\n" gives "a", "" and "b".
  for (std::string line; std::getline(split, line);)
    lines.push_back(line);
  return lines;
}

std::string unique_name(const std::string& prefix) {
  // The process id keeps executables running in parallel apart, the random part the calls within
  // one of them.
  return prefix + std::to_string(::getpid()) + ombrix::misc::random_string(4);
}

std::string unique_mark() {
  return "#" + std::to_string(::getpid()) + "-" + ombrix::misc::random_string(16);
}

const std::vector<std::string>& hostile_texts() {
  static const std::vector<std::string> texts = {
      "it's",
      "say \"hi\"",
      "$(touch pwned)",
      "`touch pwned`",
      "a b  c",
      "back\\slash",
      "new\nline",
      "<b>bold</b> & co",
      "\xc3\xa9t\xc3\xa9 \xe2\x9c\x93",
      "a'b$(touch X)",
      "tab\there",
      "--option",
      "semi;colon|pipe&amp",
      "*glob?[x]",
      "$HOME ${PATH}",
  };
  return texts;
}

// Goes over the texts again and again, adding each one that still fits with its space, until a
// whole pass adds nothing; then 'x' fills the rest. For 8 bytes, "it's " takes 5, nothing else
// fits, and the result is "it's xxx". The line never outgrows `bytes`, so the final subtraction
// cannot wrap.
std::string hostile_line_of_length(size_t bytes) {
  std::string line;
  for (bool grew = true; grew;) {
    grew = false;
    for (const std::string& text : hostile_texts()) {
      if (text.find_first_of("\r\n") != std::string::npos || line.size() + text.size() + 1 > bytes)
        continue;
      line += text + " ";
      grew = true;
    }
  }
  return line + std::string(bytes - line.size(), 'x');
}

// `line_bytes` counts the newline and must be at least 2. With lines of 10, a total of 25 becomes
// 10, 10 and 5, but 21 becomes 10 and 11: a third line would have had room for its newline only.
std::string hostile_lines_of_total(size_t bytes, size_t line_bytes) {
  std::string lines;
  while (lines.size() < bytes) {
    const size_t left = bytes - lines.size();
    // The last line takes what is left, so that no line is empty.
    const size_t length = left >= line_bytes + 2 ? line_bytes : left;
    lines += hostile_line_of_length(length - 1) + "\n";
  }
  return lines;
}

ScratchDir::ScratchDir(const std::string& prefix) : ScratchDir(prefix, g_get_tmp_dir()) {}

ScratchDir::ScratchDir(const std::string& prefix, const std::string& parent) {
  std::string pattern = parent + "/" + prefix + "-XXXXXX";
  // g_mkdtemp writes the chosen name over the X's in place, so it needs a writable buffer. On
  // failure the path stays empty, which the destructor checks.
  char* made = g_mkdtemp(pattern.data());
  path_ = made != nullptr ? made : "";
}

namespace {

// Runs on a directory's contents before the directory itself (FTW_DEPTH), so that it is empty when
// its turn comes. Returning 0 even after a failed removal keeps the walk going; any other value
// would end it.
int remove_entry(const char* path, const struct stat*, int, FTW*) {
  ::remove(path);
  return 0;
}

} // namespace

ScratchDir::~ScratchDir() {
  if (path_.empty())
    return;
  // A mount the test left there (a failed test never got to its unmount)
  // would keep its directory: it is let go first, the latest first.
  const std::string table = read_file("/proc/self/mounts").value_or("");
  // MNT_DETACH takes a mount out of the tree even while a process still has files open on it.
  for (const std::string& point : ombrix::mounts_file::paths_at_or_below(table, path_))
    ::umount2(point.c_str(), MNT_DETACH);
  // In-process, since the test may have left PATH without rm; never into a
  // file system that is still mounted below.
  ::nftw(path_.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS | FTW_MOUNT);
}

ScopedEnv::ScopedEnv(const std::string& name, const std::optional<std::string>& value) : name_(name) {
  // The old value is copied before the change, since setting the variable may invalidate the
  // pointer. A variable that was not set leaves `previous_` empty, and the destructor then unsets
  // it instead of leaving it blank. Guards on the same name must end in reverse order, as nested
  // scopes do.
  if (const char* old = g_getenv(name.c_str()))
    previous_ = old;
  if (value)
    g_setenv(name.c_str(), value->c_str(), TRUE);
  else
    g_unsetenv(name.c_str());
}

ScopedEnv::~ScopedEnv() {
  if (previous_)
    g_setenv(name_.c_str(), previous_->c_str(), TRUE);
  else
    g_unsetenv(name_.c_str());
}

} // namespace quorvin::test
