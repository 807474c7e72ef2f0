// The watchdog in real child programs (watchdog_child), so that its writes
// to standard output and error, the kill through killall and the end of the
// program are all seen from outside, against real victim processes. killall
// reaches every process of the name on the machine: each name here is one
// no process of another test has.
#include "Utility/TimeoutCounter.h"
#include "support/ExitWatcher.h"
#include "support/InteractiveChild.h"
#include "support/Observe.h"
#include "support/ProcessScan.h"
#include "support/TestBed.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <glib.h>

namespace {

using namespace quorvin::test;
using namespace std::chrono_literals;

// Proves the watchdog from two sides. The first test checks the settings on an object in the test
// process; the others start watchdog_child through run_watchdog and judge its exit status and both
// output streams. Where a kill matters, start_victim runs a uniquely named copy of sleep, and its
// fate is compared with what the child reported. Status 3 with "survived" means that the child
// reached its own end, status 0 that the watchdog ended it.
const std::string kWatchdogChild = std::string(QUORVIN_BINARY_DIR) + "/tests/watchdog_child";

struct Outcome {
  std::optional<int> status;
  std::string out;
  std::string err;
};

Outcome run_watchdog(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {kWatchdogChild};
  argv.insert(argv.end(), args.begin(), args.end());
  InteractiveChild child(argv);
  Outcome outcome;
  outcome.status = child.wait_exit(kEndWait);
  outcome.out = child.read_to_end(2000ms);
  outcome.err = child.std_err_to_end(2000ms);
  return outcome;
}

class TimeoutCounterTest : public testing::Test {
protected:
  void SetUp() override {
    QUORVIN_REQUIRE_COMMAND("killall");
    victim_name_ = unique_name("qvv");
    ASSERT_EQ(run({"cp", "/bin/sleep", scratch_ / victim_name_}), 0);
  }
  // A process of a name that nothing else on the machine has.
  std::unique_ptr<InteractiveChild> start_victim() {
    auto victim = std::make_unique<InteractiveChild>(std::vector<std::string>{scratch_ / victim_name_, "30"});
    // killall matches the name of the running program, which the kernel sets at exec.
    EXPECT_TRUE(
        eventually([&] { return process_name(victim->pid()) == victim_name_.substr(0, 15); }, kEndWait))
        << "the victim runs under its name";
    return victim;
  }
  ScratchDir scratch_{"quorvin-watchdog"};
  std::string victim_name_;
};

// The deadlines of 60 and 45 s lie far beyond the test, so nothing fires. Arming again with
// exit_on_timeout replaces the earlier settings: the name is cleared and the wait goes from 60 to
// 45.
TEST_F(TimeoutCounterTest, DefaultsAndArming) {
  auto watchdog = ombrix::TimeoutCounter::create();
  EXPECT_FALSE(watchdog->is_active());
  EXPECT_EQ(watchdog->seconds_to_wait(), 30);
  EXPECT_EQ(watchdog->process_to_kill(), "");
  EXPECT_FALSE(watchdog->exit_app());
  watchdog->kill_process_on_timeout(victim_name_, 60, false);
  EXPECT_TRUE(watchdog->is_active());
  EXPECT_EQ(watchdog->process_to_kill(), victim_name_);
  EXPECT_EQ(watchdog->seconds_to_wait(), 60);
  watchdog->exit_on_timeout(45);
  EXPECT_EQ(watchdog->process_to_kill(), "");
  EXPECT_EQ(watchdog->seconds_to_wait(), 45);
  EXPECT_TRUE(watchdog->exit_app());
  watchdog->stop();
  EXPECT_FALSE(watchdog->is_active());
}

TEST_F(TimeoutCounterTest, StopBeforeTheDeadlineKillsNothingAndWritesNothing) {
  auto victim = start_victim();
  // The stop comes after 1000 ms, ahead of the 2 s deadline. Exit is switched on, so a watchdog
  // that fired after all would also show as status 0 in place of 3.
  const Outcome outcome = run_watchdog({"kill", victim_name_, "2", "1", "1000"});
  EXPECT_TRUE(exited_with(outcome.status, 3));
  EXPECT_EQ(outcome.out, "survived\n");
  EXPECT_EQ(outcome.err, "");
  EXPECT_FALSE(victim->wait_exit(100ms).has_value()) << "the victim must still run";
}

TEST_F(TimeoutCounterTest, FiringKillsByNameAndTheProgramGoesOn) {
  auto victim = start_victim();
  const Outcome outcome = run_watchdog({"kill", victim_name_, "1", "0", "-1"});
  EXPECT_TRUE(exited_with(outcome.status, 3));
  EXPECT_EQ(outcome.out, "\nsurvived\n");
  EXPECT_EQ(outcome.err, "\n[timeout] Killed process: " + victim_name_ + "\n");
  const auto status = victim->wait_exit(kEndWait);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGTERM);
}

TEST_F(TimeoutCounterTest, FiringWithExitAppEndsTheProgramWithStatusZero) {
  auto victim = start_victim();
  const Outcome outcome = run_watchdog({"kill", victim_name_, "1", "1", "-1"});
  EXPECT_TRUE(exited_with(outcome.status, 0));
  EXPECT_EQ(outcome.out, "\n");
  EXPECT_EQ(outcome.err, "\n[timeout] Killed process: " + victim_name_ + "\n\n[timeout] Exit application\n");
  EXPECT_TRUE(victim->wait_exit(kEndWait).has_value());
}

TEST_F(TimeoutCounterTest, ExitOnTimeoutKillsNothing) {
  auto victim = start_victim();
  // A wait of zero must fire as well, and not count as switched off. One victim serves both rounds
  // and is checked after them.
  for (const char* seconds : {"0", "1"}) {
    SCOPED_TRACE(seconds);
    const Outcome outcome = run_watchdog({"exit", seconds});
    EXPECT_TRUE(exited_with(outcome.status, 0));
    EXPECT_EQ(outcome.out, "\n");
    EXPECT_EQ(outcome.err, "\n[timeout] Exit application\n");
  }
  EXPECT_FALSE(victim->wait_exit(100ms).has_value());
}

TEST_F(TimeoutCounterTest, HostileNameReachesKillallAsOneArgument) {
  ASSERT_EQ(::chdir(scratch_.path().c_str()), 0);
  for (const std::string& name :
       {unique_name("a'b$(touch X)"), unique_name("--option"), unique_name("`touch pwned`")}) {
    SCOPED_TRACE(name);
    const Outcome outcome = run_watchdog({"kill", name, "0", "0", "-1"});
    EXPECT_TRUE(exited_with(outcome.status, 3));
    EXPECT_EQ(outcome.err, "\n[timeout] Killed process: " + name + "\n");
  }
  EXPECT_FALSE(g_file_test((scratch_ / "X").c_str(), G_FILE_TEST_EXISTS));
  EXPECT_FALSE(g_file_test((scratch_ / "pwned").c_str(), G_FILE_TEST_EXISTS));
  ASSERT_EQ(::chdir("/"), 0);
}

} // namespace
