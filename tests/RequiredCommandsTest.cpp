// The start-up check of the twelve required commands, each taken away in
// turn by a `which` that finds nothing for it: the box must list exactly
// that one. The check ends its process, so each case runs in a process of
// its own, which reports the boxes it showed as it ends.
#include "Main.h"
#include "support/GtkDriver.h"
#include "support/MessageBoxes.h"
#include "support/TestBed.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>

using namespace quorvin::test;

namespace {

// In the order the box lists them.
const std::vector<std::string> kRequired = {"rsync",   "/sbin/blkid", "df", "mount", "umount", "fuser",
                                            "crontab", "cp",          "rm", "touch", "ln",     "sync"};

// The exit status of a case process whose check returned.
constexpr int kCheckWentOn = 3;

MessageBoxAnswerer& answerer() {
  static MessageBoxAnswerer shown;
  return shown;
}

// "boxes shown: N" and each box's text followed by a line "--".
void report_boxes() {
  std::string report = "boxes shown: " + std::to_string(answerer().boxes().size()) + "\n";
  for (const std::string& text : answerer().texts())
    report += text + "\n--\n";
  std::fputs(report.c_str(), stderr);
}

// In the case process: the check with `hidden` looked up as missing ("" for
// none). The boxes are reported when the process ends, also when the check
// ends it.
[[noreturn]] void run_check_without(const std::string& hidden) {
  gchar* real_which = g_find_program_in_path("which");
  g_setenv("QUORVIN_TEST_REAL_WHICH", real_which, TRUE);
  g_free(real_which);
  g_setenv("QUORVIN_TEST_HIDDEN_COMMAND", hidden.c_str(), TRUE);
  const std::string path = std::string(QUORVIN_TEST_FIXTURES) + "/which-hiding-one:" + g_getenv("PATH");
  g_setenv("PATH", path.c_str(), TRUE);
  // Made before the report is registered, so it outlives the report.
  answerer();
  std::atexit(report_boxes);
  quorvin::Main().check_dependencies();
  std::exit(kCheckWentOn);
}

std::string missing_required() {
  for (const std::string& command : kRequired)
    if (!have_command(command))
      return "this machine lacks " + command;
  return missing_command("which");
}

class RequiredCommandsTest : public testing::Test {
protected:
  void SetUp() override {
    QUORVIN_REQUIRE_GTK();
    QUORVIN_SKIP_UNLESS(missing_required());
    GTEST_FLAG_SET(death_test_style, "threadsafe");
  }
};

class EachRequiredCommand : public RequiredCommandsTest, public testing::WithParamInterface<std::string> {};

TEST_P(EachRequiredCommand, TheBoxListsExactlyTheMissingOneAndTheProcessEndsWithZero) {
  const std::string box = "Missing Dependencies\n\n"
                          "Commands listed below are not available on this system:\n\n * " +
                          GetParam() + "\n\nPlease install required packages and try running Quorvin again";
  EXPECT_EXIT(run_check_without(GetParam()), testing::ExitedWithCode(0),
              testing::HasSubstr("boxes shown: 1\n" + box + "\n--\n"));
}

INSTANTIATE_TEST_SUITE_P(RequiredCommands, EachRequiredCommand, testing::ValuesIn(kRequired),
                         [](const testing::TestParamInfo<std::string>& command) {
                           std::string name;
                           for (const char c : command.param)
                             if (std::isalnum(static_cast<unsigned char>(c)))
                               name += c;
                           return name;
                         });

TEST_F(RequiredCommandsTest, WithEveryCommandThereIsNoBoxAndTheStartGoesOn) {
  EXPECT_EXIT(run_check_without(""), testing::ExitedWithCode(kCheckWentOn),
              testing::HasSubstr("boxes shown: 0\n"));
}

} // namespace
