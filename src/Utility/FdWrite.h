// Writing a whole text to an open file descriptor, for the few places that
// must write through a descriptor they opened themselves (a held lock file,
// a file created without following links, a line that must be out before
// the process ends).
#pragma once

#include <string>

namespace ombrix::file_system {

// Writes every byte, going on after interruptions and short writes; false
// (errno set) when the descriptor refuses.
bool fd_write_all(int fd, const std::string& text);

} // namespace ombrix::file_system
