// Entry of every test executable.
#include <gtest/gtest.h>

#include <csignal>

int main(int argc, char** argv) {
  // Like both programs: a closed pipe is a failed write, not a dead process.
  std::signal(SIGPIPE, SIG_IGN);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
