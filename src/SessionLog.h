// Per-session log files of the tray: a new file for each session in a log
// directory, a short system summary at its top, and the pruning of old files.
//
// A session log file is named after the local time it was opened,
// "<%Y-%m-%d_%H-%M-%S>_gui.log", so byte-wise order of the names is their
// order in time. While one is open, the library's log stream writes every
// message, error and debug line to it as well as to the console.
//
// The operations take the directory and the file as arguments: the
// application object keeps them as its members `log_dir` and `log_file`
// (its init_logs, log_sysinfo and clean_logs, defined here, are thin calls
// into this unit), and tests point them at a directory of their own. Main thread only: replacing the log
// stream is not synchronised with logging from other threads.
#pragma once

#include <string>

namespace quorvin::session_log {

// More older files than this in the directory make the pruning delete the
// first kPruneCount of them.
inline constexpr size_t kKeepFiles = 500;
inline constexpr size_t kPruneCount = 100;

// The path of a session log opened now, in `log_dir`.
std::string session_file_path(const std::string& log_dir);

// Makes `log_dir` when missing, replaces any file at `log_file` with a new
// empty one and points the library's log stream at it (releasing the stream
// it held), then logs "Session log file: <path>". False, with the error
// logged, when any step fails; the log stream is then left as it was.
bool open_session_log(const std::string& log_dir, const std::string& log_file);

// Four message lines: an empty one, "Running <name> v<version>",
// "Distribution: <full name>" and "DIST_ID: <id>" of the system below `root`.
void log_sysinfo(const std::string& root = "/");

// With more than kKeepFiles regular files in `log_dir` besides `log_file`,
// deletes the kPruneCount whose paths sort first and logs "Older log files
// removed". Sub-directories are never counted. The first error stops it.
void clean_logs(const std::string& log_dir, const std::string& log_file);

} // namespace quorvin::session_log
