/*
 * Points descriptor 1 at a temporary file with dup2() and reads that file back, so raw writes and
 * the output of child processes are caught along with stdio's.
 */
#include "support/CapturedStdout.h"

#include "support/TestBed.h"

#include <fcntl.h>
#include <glib.h>
#include <unistd.h>

#include <cstdio>

namespace quorvin::test {

CapturedStdout::CapturedStdout() {
  gchar* made = nullptr;
  const int fd = g_file_open_tmp("quorvin-stdout-XXXXXX", &made, nullptr);
  path_ = made != nullptr ? made : "";
  g_free(made);
  // Text buffered earlier belongs to the old output; without the flush it would land in the
  // capture file.
  std::fflush(stdout);
  saved_fd_ = ::dup(STDOUT_FILENO);
  ::dup2(fd, STDOUT_FILENO);
  ::close(fd);
}

CapturedStdout::~CapturedStdout() {
  std::fflush(stdout);
  ::dup2(saved_fd_, STDOUT_FILENO);
  ::close(saved_fd_);
  ::unlink(path_.c_str());
}

std::string CapturedStdout::text() const {
  std::fflush(stdout);
  return read_file(path_).value_or("");
}

} // namespace quorvin::test
