// User and system queries, asked of the real machine: the root probe as root
// and as an ordinary user (in a child under setpriv), the desktop user with
// and without SUDO_USER, ids, homes, paths, the uptime, the desktop name with
// real processes of the listed names, command lookup and the shutdown with a
// recording double in front of PATH.
#include "Utility/System.h"
#include "Utility/FileSystem.h"
#include "Utility/Gtk/Screen.h"
#include "Utility/ProcessHelper.h"
#include "support/BarePath.h"
#include "support/CommandDoubles.h"
#include "support/InteractiveChild.h"
#include "support/Observe.h"
#include "support/PidofDouble.h"
#include "support/ScopedTempDir.h"
#include "support/TestBed.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gdk/gdk.h>
#include <glib.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>

namespace {

using namespace quorvin::test;
using namespace std::chrono_literals;
namespace sys = ombrix::system;
namespace ph = ombrix::process_helper;

// A small program that gives the answer of the root probe as its exit code: 0 for root, 1 for an
// ordinary user. Being a separate process, it can run under another user id.
const std::string kAdminProbe = std::string(QUORVIN_BINARY_DIR) + "/tests/admin_probe";

class SystemTest : public testing::Test {
protected:
  ScopedTempDir scratch_{"quorvin-system"};
};

TEST_F(SystemTest, RootProbeAsRoot) {
  QUORVIN_REQUIRE_ROOT();
  EXPECT_TRUE(sys::user_is_admin());
  EXPECT_EQ(run({kAdminProbe}), 0);
}

// The probe's sleep child lives on for seconds; it must not keep the
// caller's streams open (the daemon's are the pipes the tray waits on).
TEST_F(SystemTest, RootProbeChildDoesNotHoldOurStreams) {
  InteractiveChild probe({kAdminProbe});
  // The probe has ended here, but its sleep child may still be running. If that child had
  // inherited the output pipe, the end of the output would not arrive within the 3000 ms.
  ASSERT_TRUE(probe.wait_exit().has_value());
  probe.read_to_end(3000ms);
  EXPECT_TRUE(probe.output_ended());
}

TEST_F(SystemTest, RootProbeAsOrdinaryUser) {
  QUORVIN_REQUIRE_ROOT();
  QUORVIN_REQUIRE_COMMAND("setpriv");
  // User, group and extra groups are all changed, so nothing of root's membership is left when the
  // probe asks.
  EXPECT_EQ(run({"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", kAdminProbe}), 1);
}

TEST_F(SystemTest, RootProbeWithoutSleepIsFalseWithOneErrorLine) {
  // An empty list leaves no command to be found on PATH, so the probe cannot start its sleep. That
  // has to count as not being root.
  BarePath path(std::vector<std::string>{});
  bool admin = true;
  const std::string out = stdout_of([&] { admin = sys::user_is_admin(); });
  EXPECT_FALSE(admin);
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out.rfind("E: ", 0), 0u) << out;
  // If the first line break is also the last character, there is one line: "E: x\n" has five
  // characters and its break at position 4.
  EXPECT_EQ(out.find('\n'), out.size() - 1) << "exactly one line: " << out;
}

TEST_F(SystemTest, DesktopUserFromSudoUserOrWhoami) {
  std::string whoami;
  ASSERT_EQ(run({"whoami"}, &whoami), 0);
  whoami = whoami.substr(0, whoami.find('\n'));
  struct Case {
    std::optional<std::string> sudo_user;
    std::string expected;
  };
  // An unset and an empty SUDO_USER both lead to whoami, while a filled one wins over it. The
  // blanks and the line break around "bob" are trimmed.
  std::vector<Case> cases = {{std::nullopt, whoami}, {"", whoami}, {"alice", "alice"}, {"  bob \n", "bob"}};
  // Texts with blanks, tabs or line breaks are left out, since trimming could change them and the
  // expected name is the text as given.
  for (const std::string& text : hostile_texts())
    if (text.find_first_of(" \t\n") == std::string::npos)
      cases.push_back({text, text});
  // Text run by a shell as a command would leave its "pwned" file in the working directory. The
  // scratch directory is therefore made the current one, and looked through afterwards.
  ASSERT_EQ(::chdir(scratch_.path().c_str()), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sudo_user.value_or("(unset)"));
    ScopedEnv sudo_user("SUDO_USER", c.sudo_user);
    EXPECT_EQ(sys::get_username(), c.expected);
  }
  // Leaves the scratch directory again, so that the process does not stay in a directory meant to
  // be temporary.
  ASSERT_EQ(::chdir("/"), 0);
  EXPECT_FALSE(g_file_test((scratch_ / "pwned").c_str(), G_FILE_TEST_EXISTS));
  for (const std::string& name : ombrix::file_system::dir_list_names(scratch_.path()))
    EXPECT_EQ(name.find(".sh"), std::string::npos) << "the script is deleted: " << name;
}

TEST_F(SystemTest, DesktopUserIsRootWhenNothingIsPrinted) {
  ScopedEnv sudo_user("SUDO_USER", std::nullopt);
  CommandDoubles doubles;
  // The double is given no output, so both sources of a name come up empty. The recorded call
  // proves that whoami was asked before the fallback was taken.
  doubles.add("whoami");
  doubles.activate();
  EXPECT_EQ(sys::get_username(), "root");
  EXPECT_EQ(doubles.calls("whoami").size(), 1u);
}

TEST_F(SystemTest, UserIdsAndHomes) {
  EXPECT_EQ(sys::get_user_id("root"), 0);
  // 65534 is the usual id of nobody on Linux. Unknown, empty and malformed names give -1, which
  // cannot be mistaken for root's 0.
  EXPECT_EQ(sys::get_user_id("nobody"), 65534);
  EXPECT_EQ(sys::get_user_id("no-such-user-" + std::to_string(::getpid())), -1);
  EXPECT_EQ(sys::get_user_id(""), -1);
  for (const std::string& text : hostile_texts())
    EXPECT_EQ(sys::get_user_id(text), -1) << text;

  EXPECT_EQ(sys::get_user_home("root"), "/root");
  // The home is put together from the name without looking the user up, so it also works for a
  // user who does not exist.
  EXPECT_EQ(sys::get_user_home("alice"), "/home/alice");
  EXPECT_EQ(sys::get_user_home("nobody"), "/home/nobody") << "not the password database's /nonexistent";
}

TEST_F(SystemTest, ProgramPathAndDirectory) {
  // The kernel's link names the running program, which gives an answer independent of the function
  // under test. GLib allocates the text, so it is freed below.
  gchar* real = g_file_read_link("/proc/self/exe", nullptr);
  ASSERT_NE(real, nullptr);
  EXPECT_EQ(sys::get_app_path(), real);
  gchar* dir = g_path_get_dirname(real);
  EXPECT_EQ(sys::get_app_dir(), dir);
  g_free(dir);
  g_free(real);
  EXPECT_EQ(ombrix::file_system::file_basename(sys::get_app_path()), "SystemTest");
}

TEST_F(SystemTest, UptimeLiesBetweenTwoReadingsOfTheKernel) {
  // The file holds two numbers, and the conversion stops at the blank after the first. It expects
  // a point as the decimal sign whatever the locale.
  const double before = g_ascii_strtod(read_file("/proc/uptime").value_or("0").c_str(), nullptr);
  const double uptime = sys::get_uptime_seconds();
  const double after = g_ascii_strtod(read_file("/proc/uptime").value_or("0").c_str(), nullptr);
  EXPECT_GT(before, 0);
  // Equality is allowed because the kernel gives hundredths of a second, so neighbouring readings
  // can be the same.
  EXPECT_LE(before, uptime);
  EXPECT_LE(uptime, after);
}

TEST_F(SystemTest, UptimeWithoutCatIsZeroWithALogLine) {
  BarePath path;
  // Starts at -1, so the zero below must have been returned by the call.
  double uptime = -1;
  const std::string out = stdout_of([&] { uptime = sys::get_uptime_seconds(); });
  EXPECT_EQ(uptime, 0);
  EXPECT_EQ(out.rfind("E: ", 0), 0u) << out;
}

// Real processes under the listed names (copies of sleep) decide.
// pidof is a double that knows only the names each case lists as running,
// so no process of the machine (nor of a test running beside this one)
// decides. The names are asked in a fixed order and the first one running
// decides, so every case also shows which names were asked.
TEST_F(SystemTest, DesktopNameFromRunningProcesses) {
  // The order is part of the behaviour: with both gnome-shell and cinnamon running, the answer is
  // Cinnamon, as that name comes first here.
  const std::vector<std::string> order = {"cinnamon",  "xfdesktop",           "lxsession",     "gnome-shell",
                                          "wingpanel", "unity-panel-service", "plasma-desktop"};
  struct Case {
    std::vector<std::string> running;
    std::string desktop;
    size_t asked; // how many names of `order` were asked
  };
  const std::vector<Case> cases = {
      {{}, "Unknown", 7},
      {{"cinnamon"}, "Cinnamon", 1},
      {{"xfdesktop"}, "Xfce", 2},
      {{"lxsession"}, "LXDE", 3},
      {{"gnome-shell"}, "Gnome", 4},
      {{"wingpanel"}, "Elementary", 5},
      {{"unity-panel-service"}, "Unity", 6},
      {{"plasma-desktop"}, "KDE", 7},
      {{"gnome-shell", "cinnamon"}, "Cinnamon", 1},
      {{"plasma-desktop", "gnome-shell"}, "Gnome", 4},
      {{"lxsession", "xfdesktop"}, "Xfce", 2},
      {{"plasma-desktop", "unity-panel-service", "wingpanel"}, "Elementary", 5},
      {order, "Cinnamon", 1},
      // Only the exact process names count.
      {{"cinnamon-session", "xfdesktop2", "gnome-shell-calendar-server", "plasma"}, "Unknown", 7},
  };
  for (const Case& c : cases) {
    std::string running;
    for (const std::string& name : c.running)
      running += name + " ";
    SCOPED_TRACE("running: " + running);
    CommandDoubles doubles;
    add_pidof_double(doubles, c.running);
    doubles.activate();
    EXPECT_EQ(sys::get_desktop_name(), c.desktop);
    // The names asked must be the beginning of the list, up to the one that decided. For
    // gnome-shell, at index 3, these are four; with nothing running all seven are asked.
    EXPECT_EQ(pidof_names(doubles), std::vector<std::string>(order.begin(), order.begin() + c.asked));
  }
}

// ping and ip are doubles: the gateway is whatever the routing table names,
// and only the host given to the ping double answers.
TEST_F(SystemTest, InternetChecks) {
  struct Case {
    std::string routes;
    std::string answering;
    bool gateway;
    bool public_host;
  };
  // The cases are a gateway that answers, a gateway that is silent while the public host answers,
  // a table without a default route, and a network where nobody answers.
  const std::vector<Case> cases = {
      {"default via 10.1.2.3 dev eth0 proto dhcp\n10.1.2.0/24 dev eth0\n", "10.1.2.3", true, false},
      {"default via 10.1.2.3 dev eth0\n", sys::kPublicPingHost, false, true},
      {"10.1.2.0/24 dev eth0\n", sys::kPublicPingHost, false, true},
      {"", "nobody", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.routes + " / " + c.answering);
    CommandDoubles doubles;
    doubles.add("ip", {c.routes, "", 0, false, ""});
    // The double compares its last argument, the host, with the one that should answer, and
    // succeeds only for that one. The blank in "${*: -1}" is needed, as ":-" would mean a default
    // value to the shell.
    doubles.add("ping", {"", "", 0, false,
                         "[ \"${*: -1}\" = " + ombrix::file_system::shell_quote(c.answering) +
                             " ] && exit 0; exit 1"});
    doubles.activate();
    // The order of these calls fixes the recorded pings: first the gateway, second the public
    // host, and then those made by the combined check.
    EXPECT_EQ(sys::check_internet_via_gateway(), c.gateway);
    EXPECT_EQ(sys::check_internet_via_public_host(), c.public_host);
    EXPECT_EQ(sys::check_internet(), c.gateway || c.public_host);
    const auto pings = doubles.calls("ping");
    ASSERT_GE(pings.size(), 3u);
    const std::vector<std::string> options = {"-q", "-w", "1", "-c", "1"};
    EXPECT_EQ(std::vector<std::string>(pings[0].argv.begin(), pings[0].argv.begin() + 5), options);
    // Without a default route a ping is still recorded for the gateway check, but only its options
    // are checked. With one, the address from the table must follow them.
    if (c.routes.find("default") != std::string::npos) {
      EXPECT_EQ(pings[0].argv, (std::vector<std::string>{"-q", "-w", "1", "-c", "1", "10.1.2.3"}));
    }
    EXPECT_EQ(pings[1].argv.back(), sys::kPublicPingHost);
    // Two pings come from the single checks. The combined one adds one when the gateway answers,
    // making 3, or two when it has to go on to the public host, making 4.
    EXPECT_EQ(pings.size(), c.gateway ? 3u : 4u) << "the public host is only asked when the gateway fails";
  }
}

TEST_F(SystemTest, ShutdownStartsTheProgramWithoutWaiting) {
  CommandDoubles doubles;
  doubles.add("shutdown", {"", "", 0, false, ""});
  doubles.activate();
  // Looks the program up on PATH as it now stands. The assertion below ends the test unless the
  // double is found, before anything is started.
  gchar* found = g_find_program_in_path("shutdown");
  const std::string resolved = found != nullptr ? found : "";
  g_free(found);
  // Never start the machine's own shutdown.
  ASSERT_EQ(resolved, doubles.dir() + "/shutdown");
  EXPECT_TRUE(sys::shutdown());
  // The call returns without waiting for the program, so the double may not have recorded anything
  // yet and has to be polled for.
  ASSERT_TRUE(eventually([&] { return doubles.calls("shutdown").size() == 1; }));
  EXPECT_EQ(doubles.calls("shutdown")[0].argv, (std::vector<std::string>{"-h", "now"}));
}

TEST_F(SystemTest, ShutdownWithoutTheProgramIsFalse) {
  BarePath path;
  // Starts as true, so the false expected below can only come from the call.
  bool started = true;
  const std::string out = stdout_of([&] { started = sys::shutdown(); });
  EXPECT_FALSE(started);
  EXPECT_EQ(out.rfind("E: ", 0), 0u) << out;
}

TEST_F(SystemTest, CommandExists) {
  EXPECT_TRUE(sys::command_exists("sh"));
  EXPECT_TRUE(sys::command_exists("which"));
  EXPECT_FALSE(sys::command_exists("no-such-command-" + std::to_string(::getpid())));
  EXPECT_FALSE(sys::command_exists(""));
  // As in the user name test, the scratch directory is made the current one, so that a text run as
  // a command would leave its file where it is looked for.
  ASSERT_EQ(::chdir(scratch_.path().c_str()), 0);
  for (const std::string& text : hostile_texts())
    EXPECT_FALSE(sys::command_exists(text)) << text;
  EXPECT_FALSE(g_file_test((scratch_ / "pwned").c_str(), G_FILE_TEST_EXISTS));
  ASSERT_EQ(::chdir("/"), 0);
}

TEST_F(SystemTest, EfiBootAndDirectoryNames) {
  EXPECT_EQ(sys::is_efi_boot(), g_file_test("/sys/firmware/efi", G_FILE_TEST_IS_DIR));
  for (const char* name : {"a", "B", ".hidden", "it's"})
    write_file(scratch_ / name, "");
  // The order is by byte value: the dot first, then capitals, then small letters, so "B" stands
  // before "a". Hidden names are listed too.
  EXPECT_EQ(sys::list_dir_names(scratch_.path()), (std::vector<std::string>{".hidden", "B", "a", "it's"}));
  // A directory that cannot be read gives an empty list, the same as one without entries.
  EXPECT_TRUE(sys::list_dir_names(scratch_ / "missing").empty());
}

TEST_F(SystemTest, ScreenSizeOfTheDisplay) {
  QUORVIN_REQUIRE_DISPLAY();
  QUORVIN_REQUIRE_COMMAND("xdpyinfo");
  // The display has to be opened through GDK before the size functions are asked.
  ASSERT_TRUE(gdk_init_check(nullptr, nullptr));
  std::string info;
  ASSERT_EQ(run({"xdpyinfo"}, &info), 0);
  const size_t at = info.find("dimensions:");
  ASSERT_NE(at, std::string::npos);
  int width = 0, height = 0;
  // The blank in the format matches any run of blanks after the colon. The result must be 2, so
  // that a half-read size does not pass as a width with a height of zero.
  ASSERT_EQ(std::sscanf(info.c_str() + at, "dimensions: %dx%d", &width, &height), 2);
  EXPECT_EQ(sys::get_screen_width(), width);
  EXPECT_EQ(sys::get_screen_height(), height);
}

} // namespace
