// Stateless operations on paths, files and directories, and the formatting of
// byte counts for display.
//
// Shell quoting lives here too: every value this system places in command or
// script text goes through shell_quote (or escape_single_quote inside quotes
// the caller writes), never through hand-made quoting at a call site.
#pragma once

#include <optional>
#include <string>

namespace ombrix::file_system {

// Every "'" becomes "'\''", so the text stands for itself between single quotes.
std::string escape_single_quote(const std::string& text);

// The text as one single-quoted shell word: "'" + escaped + "'".
std::string shell_quote(const std::string& text);

// The parent directory's path, or none for the root.
std::optional<std::string> file_parent(const std::string& file_path);

// True when the path is absent or was deleted (a file or an empty directory).
bool file_delete(const std::string& file_path);

// True when the path exists (whatever it is) or was created with its parents.
bool dir_create(const std::string& dir_path);

// Raw wait status of `chmod '<permission>' '<file>'`.
int chmod(const std::string& file, const std::string& permission);

}  // namespace ombrix::file_system
