// The harness that runs the tray as a panel's child: start errors, the
// captured streams, the exit status, SIGTERM then SIGKILL, the registration
// wait, and (as root) the private mount namespace with its own /run/lock,
// home and /var/log, so that parallel instances never meet.
#include "support/TrayProcess.h"
#include "support/InteractiveChild.h"
#include "support/Panel.h"
#include "support/TestBed.h"

#include <gtest/gtest.h>

#include <glib.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace quorvin::test;

namespace {

// Starts shell one-liners, a bare indicator or the default program through TrayProcess and
// compares what the harness reports with what the child is known to have done. A test fills
// Options, often from shell(), and constructing a TrayProcess with them starts the child. Exit,
// output or registration is then waited for before the streams and files are compared, because the
// child runs alongside the test. The isolation tests look at the same files from both sides,
// through the harness's directories and from the machine's own paths.
const std::string kBareIndicator = std::string(QUORVIN_BINARY_DIR) + "/tests/bare_indicator";

// With sh -c, the argument after the script becomes $0, so a script that prints $0 prints "probe".
// It must stay last in args, because marking() replaces the last element to give each instance its
// own name.
TrayProcess::Options shell(const std::string& script) {
  TrayProcess::Options options;
  options.binary = "/bin/sh";
  options.args = {"-c", script, "probe"};
  return options;
}

class TrayProcessTest : public ::testing::Test {
protected:
  void SetUp() override {
    QUORVIN_REQUIRE_COMMAND("dbus-daemon");
    // A fatal failure in SetUp keeps the test body from running, so the tests use panel_ without
    // checking it again.
    ASSERT_EQ(panel_.error(), "");
  }
  Panel panel_;
};

TEST_F(TrayProcessTest, AProgramThatCannotRunIsAStartError) {
  TrayProcess::Options options;
  options.binary = "/nonexistent/quorvin";
  TrayProcess tray(panel_, options);
  EXPECT_FALSE(tray.started());
  EXPECT_EQ(tray.start_error(), "cannot execute the program: No such file or directory");
  // Waiting on a program that never started must report failure too; the short limit keeps the
  // test quick.
  EXPECT_FALSE(tray.wait_registered(std::chrono::milliseconds(100)));
}

TEST_F(TrayProcessTest, CapturesBothStreamsAndTheExitStatus) {
  TrayProcess tray(panel_, shell("printf 'out %s\\n' \"$0\"; echo err >&2; exit 3"));
  ASSERT_TRUE(tray.started()) << tray.start_error();
  EXPECT_TRUE(exited_with(tray.wait_exit(), 3));
  EXPECT_EQ(tray.std_out(), "out probe\n");
  EXPECT_EQ(tray.std_err(), "err\n");
  EXPECT_FALSE(tray.running());
  EXPECT_FALSE(tray.wait_registered(std::chrono::milliseconds(100)));
}

TEST_F(TrayProcessTest, TheEnvironmentIsTheTestsChangedByTheOptions) {
  // The form ${NAME-unset} prints "unset" only when the variable is absent; one that was merely
  // emptied would print nothing. That tells removal by std::nullopt from a blank value.
  TrayProcess::Options options = shell("printf '%s|%s|%s|%s' \"$DBUS_SESSION_BUS_ADDRESS\" \"$HOME\" "
                                       "\"$QUORVIN_PROBE\" \"${QUORVIN_GONE-unset}\"");
  const std::string hostile = hostile_texts()[2] + " " + hostile_texts()[0];
  options.env = {{"QUORVIN_PROBE", hostile}, {"QUORVIN_GONE", std::nullopt}};
  // Must be set before the tray starts: the child would otherwise have no variable to inherit, and
  // "unset" would prove nothing about the removal.
  ScopedEnv gone("QUORVIN_GONE", "present");
  TrayProcess tray(panel_, options);
  ASSERT_TRUE(exited_with(tray.wait_exit(), 0)) << tray.std_err();
  EXPECT_EQ(tray.std_out(), panel_.bus_address() + "|" + tray.program_home() + "|" + hostile + "|unset");
}

TEST_F(TrayProcessTest, StopEndsTheProgramWithSigtermAndOneThatIgnoresItWithSigkill) {
  // With exec the shell becomes the sleep, so the signal ends the very process whose status is
  // checked.
  TrayProcess polite(panel_, shell("exec sleep 60"));
  ASSERT_TRUE(polite.running());
  const int status = polite.stop();
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;

  TrayProcess stubborn(panel_, shell("trap '' TERM; echo ready; while :; do sleep 0.05; done"));
  // "ready" is printed after the trap is set, so output proves that SIGTERM is now ignored. A stop
  // before that could end the shell with SIGTERM and fail the check below. The running() test ends
  // the loop if the shell dies early.
  while (stubborn.std_out().empty() && stubborn.running())
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const int killed = stubborn.stop(std::chrono::milliseconds(200));
  EXPECT_TRUE(WIFSIGNALED(killed) && WTERMSIG(killed) == SIGKILL) << killed;
  EXPECT_FALSE(stubborn.running());
}

TEST_F(TrayProcessTest, WaitsForTheRegistrationOfItsOwnItem) {
  QUORVIN_REQUIRE_DISPLAY();
  TrayProcess::Options options;
  options.binary = kBareIndicator;
  options.args = {"bare-harness"};
  TrayProcess tray(panel_, options);
  ASSERT_TRUE(tray.wait_registered()) << tray.std_err();
  // The matching pid shows that the registered item belongs to this child and not to another
  // program on the bus.
  EXPECT_EQ(panel_.current()->pid, tray.pid());
  EXPECT_EQ(panel_.properties().id, "bare-harness");
  EXPECT_LT(tray.start_time(), std::chrono::steady_clock::now());
  ASSERT_TRUE(panel_.click({"Quit"}));
  EXPECT_TRUE(exited_with(tray.wait_exit(), 0));
  EXPECT_EQ(tray.std_out(), "clicked Quit\n");
}

// The real tray would write the user's own settings, autostart entry and lock.
TEST_F(TrayProcessTest, TheRealTrayNeverRunsWithoutANamespaceOfItsOwn) {
  TrayProcess::Options options;
  // The binary is left at its default here. The refusal depends on that, since a shell with
  // isolate off does start in a later test.
  options.isolate = false;
  TrayProcess tray(panel_, options);
  EXPECT_FALSE(tray.started());
  EXPECT_EQ(tray.start_error(), "the real tray runs only in a namespace of its own");
}

// Each instance writes its name into what it sees as /run/lock, its home and
// /var/log, then waits.
constexpr const char* kMarkEverything =
    "echo \"$0\" > /run/lock/quorvin-probe; echo \"$0\" > /var/run/lock/via-var; "
    "mkdir -p \"$HOME/.config\"; echo \"$0\" > \"$HOME/.config/probe\"; "
    "echo \"$0\" > /var/log/probe; echo done; exec sleep 60";

TrayProcess::Options marking(const std::string& name) {
  TrayProcess::Options options = shell(kMarkEverything);
  options.args.back() = name;
  return options;
}

// The kernel's name of the mount namespace the process runs in
// ("mnt:[4026531841]"), or "" when it cannot be read.
std::string mount_namespace(int pid) {
  // Reads the link's own text without following it. The result is null on failure, which must not
  // reach std::string; g_free accepts null.
  gchar* name = g_file_read_link(("/proc/" + std::to_string(pid) + "/ns/mnt").c_str(), nullptr);
  const std::string text = name != nullptr ? name : "";
  g_free(name);
  return text;
}

void wait_until_done(TrayProcess& tray) {
  // Gives up after 500 rounds of 10 ms, about 5 seconds, or when the program ends, without
  // reporting either. Callers therefore have to check std_out themselves; "done" there means that
  // every write was attempted.
  for (int i = 0; i < 500 && tray.std_out().empty() && tray.running(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// Without root the same holds through a user namespace of the program's own.
TEST_F(TrayProcessTest, TwoInstancesEachSeeTheirOwnLockDirHomeAndLogs) {
  QUORVIN_REQUIRE_ISOLATION();
  QUORVIN_REQUIRE_COMMAND("nsenter");
  TrayProcess first(panel_, marking("first"));
  TrayProcess second(panel_, marking("second"));
  wait_until_done(first);
  wait_until_done(second);
  ASSERT_EQ(first.std_out(), "done\n") << first.start_error() << first.std_err();
  ASSERT_EQ(second.std_out(), "done\n") << second.start_error() << second.std_err();
  EXPECT_TRUE(first.isolated());
  EXPECT_EQ(first.program_home(), is_root() ? "/root" : "/home/" + std::string(g_get_user_name()));

  for (TrayProcess* tray : {&first, &second}) {
    const std::string name = tray == &first ? "first\n" : "second\n";
    EXPECT_EQ(read_file(tray->lock_dir() + "/quorvin-probe"), name);
    // This file was written through /var/run/lock, so finding it here shows that both paths lead
    // to the same private directory.
    EXPECT_EQ(read_file(tray->lock_dir() + "/via-var"), name);
    EXPECT_EQ(read_file(tray->home_dir() + "/.config/probe"), name);
    EXPECT_EQ(read_file(tray->log_dir() + "/probe"), name);
    std::string seen;
    EXPECT_EQ(tray->run_inside({"cat", "/run/lock/quorvin-probe"}, &seen), 0);
    EXPECT_EQ(seen, name);
    EXPECT_NE(tray->mount_table().find(" /run/lock "), std::string::npos);
  }
  EXPECT_NE(first.lock_dir(), second.lock_dir());
  // Nothing reached the machine's own directories or mount table.
  EXPECT_FALSE(read_file("/run/lock/quorvin-probe"));
  EXPECT_FALSE(read_file(first.program_home() + "/.config/probe"));
  EXPECT_FALSE(read_file("/var/log/probe"));
  EXPECT_EQ(read_file("/proc/self/mounts")->find(first.lock_dir()), std::string::npos);

  // The files stay readable after the program ended.
  first.stop();
  EXPECT_EQ(read_file(first.lock_dir() + "/quorvin-probe"), "first\n");
}

TEST_F(TrayProcessTest, HomeFilesArePlacedBeforeTheStart) {
  QUORVIN_REQUIRE_ISOLATION();
  TrayProcess::Options options = shell("cat \"$HOME/.config/quorvin.json\"");
  // The quote and $(x) would change if the content passed through a shell on its way to the file.
  // There is no newline at the end, and the comparison is exact.
  const std::string settings = "{\n  \"a\" : \"it's $(x)\"\n}";
  options.home_files = {{".config/quorvin.json", settings}};
  TrayProcess tray(panel_, options);
  ASSERT_TRUE(exited_with(tray.wait_exit(), 0)) << tray.std_err();
  EXPECT_EQ(tray.std_out(), settings);
}

// Parallel tests mount and unmount all the time, so two reads of the table
// may differ: the namespace itself is compared, as the kernel names it.
TEST_F(TrayProcessTest, WithoutIsolationTheProgramSharesTheMachinesMounts) {
  QUORVIN_REQUIRE_ROOT();
  TrayProcess::Options options = shell("exec sleep 60");
  options.isolate = false;
  TrayProcess tray(panel_, options);
  ASSERT_TRUE(tray.running()) << tray.start_error();
  EXPECT_FALSE(tray.isolated());
  EXPECT_EQ(tray.home_dir(), "/root");
  const std::string machine = mount_namespace(::getpid());
  // mount_namespace() returns "" on failure, and two failed reads would otherwise compare as
  // equal.
  ASSERT_NE(machine, "");
  EXPECT_EQ(mount_namespace(tray.pid()), machine);

  // The same look tells an isolated program apart.
  TrayProcess isolated(panel_, shell("exec sleep 60"));
  ASSERT_TRUE(isolated.running()) << isolated.start_error();
  // Where the program got no namespace of its own, there is nothing to tell apart.
  if (isolated.isolated()) {
    EXPECT_NE(mount_namespace(isolated.pid()), machine);
  }
}

TEST_F(TrayProcessTest, MountsBelowASharedHostDirectoryReachTheProgramLater) {
  QUORVIN_REQUIRE_ROOT();
  ScratchDir dir("quorvin-shared");
  const std::string later = dir / "later";
  // The counterpart that is not named in host_mounts_below, so a mount on it must stay out of the
  // program's view.
  const std::string unshared = dir / "unshared";
  ASSERT_EQ(run({"mkdir", "-p", later, unshared}), 0);
  TrayProcess::Options options = shell("exec sleep 60");
  options.host_mounts_below = {later};
  TrayProcess tray(panel_, options);
  ASSERT_TRUE(tray.started()) << tray.start_error();
  // Asking again finds it shared already and stacks nothing.
  TrayProcess again(panel_, options);
  ASSERT_TRUE(again.started()) << again.start_error();
  ASSERT_EQ(run({"mount", "-t", "tmpfs", "tmpfs", later}), 0);
  ASSERT_EQ(run({"mount", "-t", "tmpfs", "tmpfs", unshared}), 0);
  // Both tables are read while the two mounts still exist; after the unmounts below they would
  // show nothing.
  const std::string seen = tray.mount_table();
  const std::string machine = read_file("/proc/self/mounts").value_or("");
  run({"umount", later});
  run({"umount", unshared});
  // The first unmount took the tmpfs away; this one takes the mount beneath it that made the
  // directory shared.
  run({"umount", later});
  EXPECT_NE(seen.find(" " + later + " tmpfs "), std::string::npos) << seen;
  EXPECT_EQ(seen.find(" " + unshared + " "), std::string::npos) << seen;
  // Shows that the mount did happen on the machine, so its absence from the program's table comes
  // from the separation and not from a mount that failed.
  EXPECT_NE(machine.find(" " + unshared + " tmpfs "), std::string::npos);
}

} // namespace
