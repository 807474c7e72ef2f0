/*
 * Repeats write(2) from the first unwritten byte until nothing is left.
 */
#include "Utility/FdWrite.h"

#include <unistd.h>

#include <cerrno>

namespace ombrix::file_system {

bool fd_write_all(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR)
      continue;
    // Zero counts as failure too, since retrying it could loop forever.
    if (n <= 0)
      return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

} // namespace ombrix::file_system
