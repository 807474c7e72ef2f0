// The rule for test executables that start the real tray (those listed in
// QUORVIN_TRAY_TEST_EXECUTABLES in tests/CMakeLists.txt, which compiles this
// file into each of them): the tray must never meet the running user's own
// settings file, autostart entry or lock. Where TrayProcess cannot give it a
// namespace of its own, the executable runs none of its tests and ends with
// the exit code that CTest takes for a skip, after a line with the reason.
#include "support/TrayProcess.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace {

class TrayTestEnvironment : public testing::Environment {
public:
  void SetUp() override {
    const std::string reason = quorvin::test::TrayProcess::missing_isolation();
    if (reason.empty())
      return;
    std::printf("[  SKIPPED ] every test here starts the real tray, and %s\n", reason.c_str());
    std::fflush(stdout);
    std::exit(QUORVIN_SKIP_EXIT_CODE);
  }
};

[[maybe_unused]] testing::Environment* const registered =
    testing::AddGlobalTestEnvironment(new TrayTestEnvironment);

} // namespace
