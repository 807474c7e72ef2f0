// Stateless operations on paths, files and directories, and the formatting of
// byte counts for display.
//
// Shell quoting (shell_quote, escape_single_quote) belongs to this group and
// is offered through this header; it lives in Utility/ShellQuote.h so that the
// command runner can use it without depending on the file helpers.
//
// Failures never escape: a library error is logged with its own message,
// usually followed by a translated summary and ": <path>", and the operation
// answers its neutral result (false, none, -1 or an empty list).
#pragma once

#include "Utility/Misc.h"
#include "Utility/ShellQuote.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ombrix::file_system {

// The parent directory's path, or none for the root.
std::optional<std::string> file_parent(const std::string& file_path);

// True when the path is absent or was deleted (a file or an empty directory).
bool file_delete(const std::string& file_path);

// True when the path exists (whatever it is) or was created with its parents.
bool dir_create(const std::string& dir_path);

// Raw wait status of `chmod -- <permission> <file>` (run from an argument
// vector, as are dir_delete and chown).
int chmod(const std::string& file, const std::string& permission);

// The last component; trailing "/" are ignored ("a/b/" gives "b"), "/" gives "/".
std::string file_basename(const std::string& file_path);

// The two parts joined by exactly one "/"; an empty part adds nothing.
std::string path_combine(const std::string& path1, const std::string& path2);

// The path without its last character when that is "/" (only one is removed).
std::string remove_trailing_slash(const std::string& path);

// The name exists; a file URI is accepted as well as a path.
bool file_or_dir_exists(const std::string& item_path);

// The path exists and is not a directory (links followed: a dangling link is not).
bool file_exists(const std::string& file_path);

// The path exists and is a regular file (links followed).
bool file_exists_regular(const std::string& file_path);

// The path exists and is a directory (links followed).
bool dir_exists(const std::string& dir_path);

// The whole contents, bytes unchecked; none when they cannot be read.
std::optional<std::string> file_read(const std::string& file_path);

// The whole contents of a regular file (links followed) of at most
// `max_size` (>= 0) bytes. Anything else gives none with the reason and the
// read failure logged: a FIFO, a device, a directory, a larger file. Never
// waits for a writer, whatever is found at the path.
std::optional<std::string> file_read_regular(const std::string& file_path, int64_t max_size);

// Replaces the file atomically so that it holds exactly `contents`: the text
// goes to a temporary file in the same directory, which is then renamed over
// the path, so a crash never leaves a truncated or missing file. Missing
// parent directories are created. A new file gets the default permissions
// under the umask.
bool file_write(const std::string& file_path, const std::string& contents);

// Size of a regular file that is not itself a link; -1 for anything else.
int64_t file_get_size(const std::string& file_path);

// Last modification time in local time; the Unix epoch when there is none.
misc::DateTime file_get_modified_date(const std::string& file_path);

// The text stored in a link, unresolved. None when the path is not a link;
// "" when the path does not exist or cannot be queried.
std::optional<std::string> file_get_symlink_target(const std::string& file_path);

// `rm -rf -- <path>`; true when it ended with status 0 (a missing path too).
bool dir_delete(const std::string& dir_path);

// True when the path is missing or a directory without any entry (hidden
// ones count); false for a non-empty directory and when it cannot be read.
bool dir_is_empty(const std::string& dir_path);

// Names of all entries (hidden included), sorted byte-wise; what could be read.
std::vector<std::string> dir_list_names(const std::string& path);

// `chown -R -- <user>:<group> <path>`; true when it ended with status 0.
bool chown(const std::string& dir_path, const std::string& user, const std::string& group);

// A byte count for display. Powers of 1000 (1024 with `binary_units`); `unit`
// "" picks the largest tier the size exceeds, "t", "g", "m" or "k" only that
// tier (bytes below it); the number has `decimals` digits with the locale's
// grouping, followed by " GB", " GiB", " B" ... when `show_units`.
std::string format_file_size(uint64_t size, bool binary_units = false, const std::string& unit = "",
                             bool show_units = true, int decimals = 1);

} // namespace ombrix::file_system
