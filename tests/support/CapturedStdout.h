// Captures what the process writes to its standard output (file descriptor 1)
// while the object lives, so a test can check exact console lines.
#pragma once

#include <string>

namespace quorvin::test {

class CapturedStdout {
public:
  CapturedStdout();
  ~CapturedStdout();
  CapturedStdout(const CapturedStdout&) = delete;
  CapturedStdout& operator=(const CapturedStdout&) = delete;

  // Everything written so far; the capture goes on.
  std::string text() const;

private:
  int saved_fd_ = -1;
  std::string path_;
};

} // namespace quorvin::test
