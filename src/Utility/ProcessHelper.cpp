#include "Utility/ProcessHelper.h"

#include "Utility/FdWrite.h"
#include "Utility/FileSystem.h"
#include "Utility/Logging.h"
#include "Utility/Misc.h"
#include "Utility/ShellQuote.h"

#include <fcntl.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <future>

namespace ombrix::process_helper {

std::string temp_dir;

using file_system::shell_quote;
using logging::log_error;

namespace {

constexpr int kDirNameLength = 8;
constexpr const char* kAdminWrapperName = "script-admin.sh";

// A directory we may keep our scripts in: a real directory (not a link),
// owned by us, that nobody else can write into.
bool is_private_dir(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0)
    return false;
  return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Makes (or accepts) `parent` as a private directory, then a fresh leaf with
// a random name inside it. None when the parent is not safe to use.
std::optional<std::string> make_private_leaf(const std::string& parent) {
  if (::mkdir(parent.c_str(), 0700) != 0 && errno == ENOENT) {
    if (auto grand = file_system::file_parent(parent))
      g_mkdir_with_parents(grand->c_str(), 0700);
    ::mkdir(parent.c_str(), 0700);
  }
  if (!is_private_dir(parent))
    return std::nullopt;
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string leaf = parent + "/" + misc::random_string(kDirNameLength);
    if (::mkdir(leaf.c_str(), 0700) == 0)
      return leaf;
    if (errno != EEXIST)
      return std::nullopt;
  }
  return std::nullopt;
}

std::string system_tmp() {
  const char* tmpdir = g_getenv("TMPDIR");
  return (tmpdir != nullptr && *tmpdir != '\0') ? tmpdir : g_get_tmp_dir();
}

bool can_run_scripts() {
  ScriptOptions probe;
  probe.quiet = true;
  CommandResult result = exec_script_sync("echo 'ok'", probe);
  if (!result.std_out)
    return false;
  return misc::strip(*result.std_out) == "ok";
}

// HOME when set, like g_get_home_dir, but read now rather than cached from
// the first call.
std::string home_dir() {
  const char* home = g_getenv("HOME");
  return (home != nullptr && *home != '\0') ? home : g_get_home_dir();
}

void use_home_fallback(const std::string& subdir_name) {
  const std::string parent = home_dir() + "/.temp/" + subdir_name;
  temp_dir = parent + "/" + misc::random_string(kDirNameLength);
  file_system::dir_delete(temp_dir);
  if (auto leaf = make_private_leaf(parent))
    temp_dir = *leaf;
}

std::string failure(const std::string& path) {
  return std::string(std::strerror(errno)) + ": " + path;
}

bool has_temp_dir(std::string& error) {
  if (!temp_dir.empty())
    return true;
  error = "No temporary directory has been prepared for scripts";
  return false;
}

// Clears the path (a file, a link or an empty directory) without a log line
// of its own, so that `quiet` holds for the whole writer.
bool clear_path(const std::string& path, std::string& error) {
  if (g_remove(path.c_str()) == 0 || errno == ENOENT)
    return true;
  error = failure(path);
  return false;
}

// Creates a new file for a script, never through a link and never reusing
// something that appeared at the path after it was cleared.
bool write_new_file(const std::string& path, const std::string& text, std::string& error) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
  if (fd < 0) {
    error = failure(path);
    return false;
  }
  bool ok = ::fchmod(fd, 0700) == 0 && file_system::fd_write_all(fd, text);
  if (!ok)
    error = failure(path);
  if (::close(fd) != 0 && ok) {
    error = failure(path);
    ok = false;
  }
  return ok;
}

} // namespace

void init_tmp(const std::string& subdir_name) {
  auto leaf = make_private_leaf(system_tmp() + "/" + subdir_name);
  if (leaf) {
    temp_dir = *leaf;
    if (can_run_scripts())
      return;
  }
  use_home_fallback(subdir_name);
}

std::optional<std::string> create_temp_subdir() {
  std::string path = temp_dir + "/" + misc::random_string(kDirNameLength);
  if (!file_system::dir_create(path))
    return std::nullopt;
  return path;
}

CommandResult exec_sync(const std::string& cmd) {
  CommandResult result;
  gint argc = 0;
  gchar** argv = nullptr;
  GError* error = nullptr;
  if (!g_shell_parse_argv(cmd.c_str(), &argc, &argv, &error)) {
    result.error = error->message;
    g_error_free(error);
    log_error(result.error);
    return result;
  }
  std::vector<std::string> args(argv, argv + argc);
  g_strfreev(argv);
  result = run_child(args);
  if (result.status == -1)
    log_error(result.error);
  return result;
}

std::string bash_script_text(const std::string& commands, bool force_locale) {
  std::string text = "#!/bin/bash\n\n";
  if (force_locale)
    text += "LANG=C\n";
  text += "\n";
  text += commands + "\n";
  text += "\n\n";
  text += "exitCode=$?\n";
  text += "echo ${exitCode} > ${exitCode}\n";
  text += "echo ${exitCode} > status\n";
  // Without this bash would end with the status of the echo above, and every
  // failed script would report success.
  text += "exit ${exitCode}\n";
  return text;
}

std::string new_temp_file_path() {
  return temp_dir + "/" + misc::timestamp_numeric() + std::to_string(misc::random_below(UINT32_MAX));
}

std::optional<std::string> save_bash_script_temp(const std::string& commands,
                                                 const std::optional<std::string>& script_path,
                                                 bool force_locale, bool quiet, bool as_admin,
                                                 std::string* error) {
  const bool path_given = script_path && !script_path->empty();
  const std::string path = path_given ? *script_path : new_temp_file_path() + ".sh";
  std::string reason;
  // Without a prepared directory a generated name would land at the root.
  const bool written = (path_given || has_temp_dir(reason)) && clear_path(path, reason) &&
                       write_new_file(path, bash_script_text(commands, force_locale), reason);
  if (!written) {
    if (!quiet)
      log_error(reason);
    if (error != nullptr)
      *error = reason;
    return std::nullopt;
  }
  if (!as_admin)
    return path;

  // pkexec starts its program in root's home; env enters the script's own
  // directory first, so that the status files it writes (and whatever its
  // commands write by a relative name) land there, as for a direct run.
  const std::string dir = file_system::file_parent(path).value_or("/");
  const std::string wrapper_commands = "#!/bin/bash\npkexec env --chdir=" + shell_quote(dir) +
                                       " DISPLAY=\"$DISPLAY\" XAUTHORITY=\"$XAUTHORITY\" " +
                                       shell_quote(path);
  return save_bash_script_temp(wrapper_commands, dir + "/" + kAdminWrapperName, true, quiet, false, error);
}

CommandResult exec_script_sync(const std::string& script, const ScriptOptions& options) {
  auto path = save_bash_script_temp(script, std::nullopt, true, options.quiet, options.as_admin);
  if (!path)
    return {};

  ChildOptions child;
  child.working_dir = temp_dir;
  child.capture = !options.pass_output;
  child.input = options.input;
  CommandResult result = run_child({*path}, child);
  if (result.status == -1) {
    if (!options.quiet)
      log_error(result.error);
    return result;
  }
  if (options.delete_script)
    file_system::file_delete(*path);
  return result;
}

int exec_script_async(const std::string& script) {
  auto path = save_bash_script_temp(script, std::nullopt, true, false, false);
  if (!path)
    return 1;
  std::string error = spawn_detached({*path}, temp_dir);
  if (error.empty())
    return 0;
  log_error(error);
  return 1;
}

std::string get_cmd_path(const std::string& cmd) {
  // "--" keeps a name that starts with "-" from being read as an option,
  // which would make `which` print its usage text in place of a path.
  CommandResult result = exec_sync("which -- " + shell_quote(cmd));
  return result.std_out.value_or("");
}

std::vector<std::string> get_cmd_paths(const std::vector<std::string>& cmds) {
  std::vector<std::future<std::string>> lookups;
  lookups.reserve(cmds.size());
  // A lookup that gets no thread of its own runs when its result is taken.
  for (const auto& cmd : cmds)
    lookups.push_back(
        std::async(std::launch::async | std::launch::deferred, [&cmd] { return get_cmd_path(cmd); }));
  std::vector<std::string> paths;
  paths.reserve(cmds.size());
  for (auto& lookup : lookups)
    paths.push_back(lookup.get());
  return paths;
}

} // namespace ombrix::process_helper
