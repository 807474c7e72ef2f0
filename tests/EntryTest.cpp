// The tray program's entry, run as the built binary: the help option and the
// temporary working directory it prepares.
#include "Utility/AppInfo.h"
#include "Utility/FileSystem.h"
#include "Utility/ProcessHelper.h"
#include "support/InteractiveChild.h"
#include "support/Panel.h"
#include "support/ScopedTempDir.h"
#include "support/TestBed.h"
#include "support/TrayProcess.h"

#include <gtest/gtest.h>

namespace fs = ombrix::file_system;
namespace app_info = ombrix::app_info;
using namespace quorvin::test;

namespace {

const std::string kBinary = QUORVIN_BINARY_DIR "/src/quorvin";

std::string banner() {
  return std::string("\n") + app_info::kDisplayName + " v" + app_info::kVersion + " by " +
         app_info::kAuthorName + " (" + app_info::kAuthorEmail + ")\n";
}

// The binary runs with a private temporary directory and home.
class EntryTest : public testing::Test {
protected:
  void SetUp() override { QUORVIN_REQUIRE_DISPLAY(); }
  ScratchDir tmp_;
  ScratchDir home_;
  ScopedEnv tmp_env_{"TMPDIR", tmp_.path()};
  ScopedEnv home_env_{"HOME", home_.path()};
};

TEST_F(EntryTest, HelpInAnyCasePrintsOnlyTheBannerAndLeavesNothing) {
  const char* display = g_getenv("DISPLAY");
  const std::vector<std::vector<std::string>> cases = {
      {"--help"},
      {"--HELP"},
      {"-h"},
      {"-H"},
      {"--Help"},
      {"-h", "ignored", "--more"},
      {std::string("--display=") + (display != nullptr ? display : ""), "-h"}, // GTK takes its option first
  };
  for (const auto& args : cases) {
    std::vector<std::string> argv = {kBinary};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string out;
    EXPECT_EQ(run(argv, &out), 0) << args[0];
    EXPECT_EQ(out, banner()) << args[0];
    EXPECT_TRUE(fs::dir_list_names(tmp_.path()).empty()) << args[0];
    EXPECT_TRUE(fs::dir_list_names(home_.path()).empty()) << args[0];
  }
}

// The started program runs until its Exit item is clicked, hosted by a
// panel of the tests' own in a mount namespace of its own (tests/support/
// TrayProcess.h), so it never meets another instance.
std::unique_ptr<TrayProcess> start_program(Panel& panel, const std::vector<std::string>& args,
                                           const std::string& tmpdir) {
  TrayProcess::Options options;
  options.args = args;
  options.env["TMPDIR"] = tmpdir;
  auto tray = std::make_unique<TrayProcess>(panel, options);
  EXPECT_TRUE(tray->wait_registered()) << tray->start_error() << tray->std_err();
  return tray;
}

void exit_program(Panel& panel, TrayProcess& tray) {
  EXPECT_TRUE(panel.click({"Exit"}));
  EXPECT_TRUE(exited_with(tray.wait_exit(), 0)) << tray.std_err();
  EXPECT_EQ(tray.std_out().find(app_info::kDisplayName), std::string::npos) << tray.std_out();
}

// Anything else, "--help" after another argument too, starts the program,
// which prepares its private directory below TMPDIR without a word.
TEST_F(EntryTest, OtherArgumentsStartTheProgram) {
  QUORVIN_REQUIRE_ROOT();
  const std::vector<std::vector<std::string>> cases = {{}, {"foo", "--help"}, {"--helpme"}};
  for (const auto& args : cases) {
    ScratchDir tmp;
    Panel panel;
    ASSERT_EQ(panel.error(), "");
    auto tray = start_program(panel, args, tmp.path());
    const std::vector<std::string> leaves = fs::dir_list_names(tmp / "quorvin");
    ASSERT_EQ(leaves.size(), 1u);
    EXPECT_EQ(leaves[0].size(), 8u);
    EXPECT_FALSE(fs::file_or_dir_exists(tray->home_dir() + "/.temp"));
    exit_program(panel, *tray);
  }
}

// A system temporary directory that cannot run scripts (mounted noexec):
// the probe fails and the directory lands below ~/.temp, both for the
// library call and for the program.
TEST_F(EntryTest, NoexecTmpFallsBackToHome) {
  QUORVIN_REQUIRE_ROOT();
  const std::string mount_point = tmp_ / "noexec";
  ASSERT_TRUE(fs::dir_create(mount_point));
  ASSERT_EQ(run({"mount", "-t", "tmpfs", "-o", "noexec,size=4m", "tmpfs", mount_point}), 0);
  struct Unmount {
    std::string path;
    ~Unmount() { run({"umount", path}); }
  } unmount{mount_point};
  ScopedEnv tmp_env("TMPDIR", mount_point);

  std::string chosen;
  {
    TempDirRestore restore;
    ombrix::process_helper::init_tmp("quorvin");
    chosen = ombrix::process_helper::temp_dir;
  }
  EXPECT_EQ(fs::file_parent(chosen).value_or("?"), home_ / ".temp/quorvin");
  EXPECT_TRUE(fs::dir_exists(chosen));

  Panel panel;
  ASSERT_EQ(panel.error(), "");
  auto tray = start_program(panel, {}, mount_point);
  EXPECT_EQ(fs::dir_list_names(tray->home_dir() + "/.temp/quorvin").size(), 1u);
  exit_program(panel, *tray);
}

} // namespace
