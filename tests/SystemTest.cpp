// User and system queries, asked of the real machine: the root probe as root
// and as an ordinary user (in a child under setpriv), the desktop user with
// and without SUDO_USER, ids, homes, paths, the uptime, the desktop name with
// real processes of the listed names, command lookup and the shutdown with a
// recording double in front of PATH.
#include "Utility/System.h"
#include "Utility/ProcessHelper.h"
#include "support/BackgroundProcess.h"
#include "support/CommandDoubles.h"
#include "support/TestBed.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <glib.h>

namespace {

using namespace quorvin::test;
namespace sys = ombrix::system;
namespace ph = ombrix::process_helper;

const std::string kAdminProbe = std::string(QUORVIN_BINARY_DIR) + "/tests/admin_probe";

class SystemTest : public testing::Test {
protected:
  void SetUp() override {
    saved_temp_ = ph::temp_dir;
    ph::temp_dir = scratch_.path();
  }
  void TearDown() override { ph::temp_dir = saved_temp_; }
  ScratchDir scratch_{"quorvin-system"};
  std::string saved_temp_;
};

TEST_F(SystemTest, RootProbeAsRoot) {
  QUORVIN_REQUIRE_ROOT();
  EXPECT_TRUE(sys::user_is_admin());
  EXPECT_EQ(run({kAdminProbe}), 0);
}

TEST_F(SystemTest, RootProbeAsOrdinaryUser) {
  QUORVIN_REQUIRE_ROOT();
  QUORVIN_REQUIRE_COMMAND("setpriv");
  EXPECT_EQ(run({"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", kAdminProbe}), 1);
}

TEST_F(SystemTest, RootProbeWithoutSleepIsFalseWithOneErrorLine) {
  ScratchDir empty("quorvin-nopath");
  ScopedEnv path("PATH", empty.path());
  testing::internal::CaptureStdout();
  const bool admin = sys::user_is_admin();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_FALSE(admin);
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out.rfind("E: ", 0), 0u) << out;
  EXPECT_EQ(out.find('\n'), out.size() - 1) << "exactly one line: " << out;
}

} // namespace
