/*
 * Opens a log file for the session and prunes the directory that holds it. The free functions
 * carry the logic, and the Main members at the end pass in `log_dir` and `log_file`; init_logs has
 * to run first, because it sets the path that clean_logs spares. The stream is owned by one object
 * in this unit, while the library holds only a raw pointer to it.
 */
#include "SessionLog.h"

#include "Main.h"

#include "Utility/AppInfo.h"
#include "Utility/FileSystem.h"
#include "Utility/GLibOwned.h"
#include "Utility/Gettext.h"
#include "Utility/LinuxDistro.h"
#include "Utility/Logging.h"

#include <glib.h>
#include <glib/gstdio.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <system_error>
#include <vector>

namespace quorvin::session_log {

using ombrix::logging::log_debug;
using ombrix::logging::log_error;
using ombrix::logging::log_msg;

namespace {

// Owns the stream the library logs to while a session log is open; at the
// end of the process the library lets go of it before it is closed.
struct OpenStream {
  std::unique_ptr<std::ofstream> stream;
  // This body runs before the member is destroyed, so the library's pointer is cleared while the
  // stream still exists. The comparison leaves alone a stream that other code has installed since.
  ~OpenStream() {
    if (ombrix::logging::log_file_stream == stream.get())
      ombrix::logging::log_file_stream = nullptr;
  }
};
OpenStream open_stream;

// Reads errno, so it must be called straight after the failing call, before anything else can
// overwrite it.
std::string errno_text(const std::string& path) {
  return std::string(std::strerror(errno)) + ": " + path;
}

// Every regular file of the directory but `log_file`, sorted byte-wise; none
// (with the error logged) when the directory cannot be listed.
std::optional<std::vector<std::string>> older_files(const std::string& log_dir, const std::string& log_file) {
  std::vector<std::string> paths;
  std::error_code error;
  std::filesystem::directory_iterator entries(log_dir, error);
  // increment() reports a failure through `error` and ends the loop; the check below tells a
  // broken listing from a finished one.
  for (; !error && entries != std::filesystem::directory_iterator(); entries.increment(error)) {
    // An entry whose type cannot be read is skipped; its separate error code keeps it from ending
    // the scan.
    std::error_code type_error;
    if (!entries->is_regular_file(type_error))
      continue;
    // Joined the same way as in session_file_path, so that the comparison with `log_file` is
    // between like strings.
    const std::string path = ombrix::file_system::path_combine(log_dir, entries->path().filename().string());
    if (path != log_file)
      paths.push_back(path);
  }
  if (error) {
    log_error(error.message() + ": " + log_dir);
    return std::nullopt;
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

} // namespace

std::string session_file_path(const std::string& log_dir) {
  GDateTime* now = g_date_time_new_now_local();
  const std::string name =
      ombrix::glib::take_string(g_date_time_format(now, "%Y-%m-%d_%H-%M-%S")) + "_gui.log";
  g_date_time_unref(now);
  return ombrix::file_system::path_combine(log_dir, name);
}

bool open_session_log(const std::string& log_dir, const std::string& log_file) {
  if (g_mkdir_with_parents(log_dir.c_str(), 0755) != 0) {
    log_error(errno_text(log_dir));
    return false;
  }
  if (g_remove(log_file.c_str()) != 0 && errno != ENOENT) {
    log_error(errno_text(log_file));
    return false;
  }
  auto stream = std::make_unique<std::ofstream>(log_file, std::ios::out | std::ios::trunc | std::ios::binary);
  if (!stream->is_open()) {
    log_error(errno_text(log_file));
    return false;
  }
  // The library switches to the new stream before the old one is released.
  ombrix::logging::log_file_stream = stream.get();
  open_stream.stream = std::move(stream);
  // Logged after the switch, so it is the first line of the new file.
  log_msg(std::string(_("Session log file")) + ": " + log_file);
  return true;
}

void log_sysinfo(const std::string& root) {
  const ombrix::LinuxDistro dist = ombrix::LinuxDistro::get_dist_info(root);
  log_msg("");
  log_msg(std::string(_("Running")) + " " + ombrix::app_info::kDisplayName + " v" +
          ombrix::app_info::kVersion);
  log_msg(std::string(_("Distribution")) + ": " + dist.full_name());
  log_msg("DIST_ID: " + dist.dist_id);
}

void clean_logs(const std::string& log_dir, const std::string& log_file) {
  log_debug("clean_logs()");
  const std::optional<std::vector<std::string>> files = older_files(log_dir, log_file);
  // With 500 older files nothing happens; with 501 the first 100 go and 401 stay. The indexing
  // below relies on kPruneCount being no larger than kKeepFiles.
  if (!files || files->size() <= kKeepFiles)
    return;
  for (size_t i = 0; i < kPruneCount; ++i) {
    const std::string& path = (*files)[i];
    // A file that is already gone counts as removed.
    if (g_remove(path.c_str()) != 0 && errno != ENOENT) {
      log_error(errno_text(path));
      return;
    }
  }
  log_msg(_("Older log files removed"));
}

} // namespace quorvin::session_log

namespace quorvin {

void Main::init_logs() {
  // The path is kept even when opening fails; that failure is logged by open_session_log.
  log_file = session_log::session_file_path(log_dir);
  session_log::open_session_log(log_dir, log_file);
}

void Main::log_sysinfo() {
  session_log::log_sysinfo("/");
}

void Main::clean_logs() {
  session_log::clean_logs(log_dir, log_file);
}

} // namespace quorvin
