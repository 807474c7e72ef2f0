// Process inspection and control on real processes: copies of sleep and sh
// under names of our own (so that a look-up or a signal by name, or by
// command line, finds no process of another test), real ps, pidof, pgrep and
// kill.
#include "Utility/ProcessControl.h"
#include "Utility/Logging.h"
#include "support/ExitWatcher.h"
#include "support/InteractiveChild.h"
#include "support/Observe.h"
#include "support/ProcessScan.h"
#include "support/TestBed.h"

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <glib.h>

#include <algorithm>
#include <memory>

namespace {

using namespace quorvin::test;
using namespace std::chrono_literals;
namespace ph = ombrix::process_helper;

const std::string kPriorityGuard = std::string(QUORVIN_BINARY_DIR) + "/tests/priority_guard";
const std::string kIoCounters = std::string(QUORVIN_BINARY_DIR) + "/tests/io_counters";

// A copy of a system program under a name no other process has.
std::string private_copy(const ScratchDir& dir, const std::string& program, const std::string& name) {
  const std::string copy = dir / name;
  EXPECT_EQ(run({"cp", program, copy}), 0);
  return copy;
}

class ProcessControlTest : public testing::Test {
protected:
  // A sleep of a name of its own: its command line is "<program> SECONDS".
  std::string private_sleep() { return private_copy(scratch_, "/bin/sleep", unique_name("qvsl")); }

  ScratchDir scratch_{"quorvin-proc"};
};

TEST_F(ProcessControlTest, PidByNameGivesTheFirstIdPidofPrints) {
  const std::string name = unique_name("qvsl");
  EXPECT_EQ(ph::get_pid_by_name(name), -1);

  const std::string program = private_copy(scratch_, "/bin/sleep", name);
  InteractiveChild one({program, "30"});
  InteractiveChild two({program, "30"});
  ASSERT_TRUE(eventually([&] { return process_state(one.pid()) == 'S' && process_state(two.pid()) == 'S'; }));
  std::string pidof_line;
  ASSERT_EQ(run({"pidof", name}, &pidof_line), 0);
  const int pid = ph::get_pid_by_name(name);
  EXPECT_EQ(pid, std::atoi(pidof_line.c_str()));
  EXPECT_TRUE(pid == one.pid() || pid == two.pid());
}

TEST_F(ProcessControlTest, HostileNamesFindNothingAndRunNothing) {
  ASSERT_EQ(::chdir(scratch_.path().c_str()), 0);
  for (const std::string& text : hostile_texts()) {
    SCOPED_TRACE(text);
    // Made unique, so that nothing of another test can match, let alone be signalled.
    const std::string name = text + unique_name("x");
    EXPECT_EQ(ph::get_pid_by_name(name), -1);
    EXPECT_FALSE(ph::process_is_running_by_name(name));
    ph::process_quit_by_name(name, name, true);
  }
  EXPECT_FALSE(g_file_test((scratch_ / "pwned").c_str(), G_FILE_TEST_EXISTS));
  EXPECT_FALSE(g_file_test((scratch_ / "X").c_str(), G_FILE_TEST_EXISTS));
  ASSERT_EQ(::chdir("/"), 0);
}

TEST_F(ProcessControlTest, PidByCommandJoinsArgumentsWithBlanks) {
  const std::string program = private_sleep();
  InteractiveChild sleeper({program, "30"});
  ASSERT_TRUE(eventually([&] { return process_state(sleeper.pid()) == 'S'; }));
  EXPECT_EQ(ph::get_pid_by_command(program + " 30"), sleeper.pid());
  EXPECT_EQ(ph::get_pid_by_command(" " + program + " 30"), sleeper.pid())
      << "each argument follows one blank";
  EXPECT_EQ(ph::get_pid_by_command(program + "  30"), -1);
  EXPECT_EQ(ph::get_pid_by_command(unique_name("nothing ")), -1);
}

TEST_F(ProcessControlTest, RunningTests) {
  InteractiveChild sleeper({"sleep", "30"});
  ASSERT_TRUE(sleeper.started());
  EXPECT_TRUE(ph::process_is_running(sleeper.pid()));
  const int done = reaped_pid();
  EXPECT_FALSE(ph::process_is_running(done));

  const std::string program = private_sleep();
  InteractiveChild named({program, "30"});
  ASSERT_TRUE(eventually([&] { return process_state(named.pid()) == 'S'; }));
  EXPECT_TRUE(ph::process_is_running_by_name(program + " 30"));
  EXPECT_FALSE(ph::process_is_running_by_name(unique_name("nothing-")));

  // A pattern that starts with "-" is still a pattern, not an option.
  InteractiveChild shell({"bash", "-c", program + " 31; :"});
  ASSERT_TRUE(eventually([&] { return ph::get_child_pids(shell.pid()).size() == 1; }));
  EXPECT_TRUE(ph::process_is_running_by_name("-c " + program + " 31"));
  for (int child : ph::get_child_pids(shell.pid()))
    ::kill(child, SIGKILL);
}

TEST_F(ProcessControlTest, IoCountersOfOurselvesAndOfNobody) {
  ASSERT_TRUE(read_file("/proc/self/stat").has_value()); // reads a little
  int64_t read_bytes = -1, written_bytes = -1;
  ph::read_process_io_counters(::getpid(), read_bytes, written_bytes);
  EXPECT_GT(read_bytes, 0);
  EXPECT_GE(written_bytes, 0);

  const int done = reaped_pid();
  ph::read_process_io_counters(done, read_bytes, written_bytes);
  EXPECT_EQ(read_bytes, 0);
  EXPECT_EQ(written_bytes, 0);
}

// Counters that exist but may not be read (another user's process) are
// logged and answered with 0.
TEST_F(ProcessControlTest, IoCountersWithoutTheRightToReadThem) {
  QUORVIN_REQUIRE_ROOT();
  QUORVIN_REQUIRE_COMMAND("setpriv");
  std::string out;
  ASSERT_EQ(run({"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", kIoCounters, "1"}, &out),
            0);
  EXPECT_EQ(out.rfind("E: ", 0), 0u) << out;
  EXPECT_NE(out.find("/proc/1/io\n0 0\n"), std::string::npos) << out;
}

TEST_F(ProcessControlTest, ChildListHasNoHeaderAndOnlyDirectChildren) {
  InteractiveChild lonely({"sleep", "30"});
  ASSERT_TRUE(eventually([&] { return process_state(lonely.pid()) == 'S'; }));
  EXPECT_TRUE(ph::get_child_pids(lonely.pid()).empty());

  InteractiveChild parent({"bash", "-c", "sleep 30 & sleep 30 & bash -c 'sleep 30; :' & wait"});
  ASSERT_TRUE(eventually([&] { return ph::get_child_pids(parent.pid()).size() == 3; }));
  std::vector<int> grandchildren;
  for (int child : ph::get_child_pids(parent.pid())) {
    EXPECT_GT(child, 0);
    for (int grandchild : ph::get_child_pids(child))
      grandchildren.push_back(grandchild);
  }
  EXPECT_LE(grandchildren.size(), 1u);
  ph::process_kill(parent.pid(), true);
  for (int grandchild : grandchildren)
    ::kill(grandchild, SIGKILL);
}

// Makes this process the reaper of its orphans for the object's life, so
// that the children of a child it started can be waited for, and their end
// read, once that child is gone.
class OrphanReaper {
public:
  OrphanReaper() { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }
  ~OrphanReaper() { ::prctl(PR_SET_CHILD_SUBREAPER, 0); }
  OrphanReaper(const OrphanReaper&) = delete;
  OrphanReaper& operator=(const OrphanReaper&) = delete;

  // The wait status of `pid`, one of our orphans, once it has ended; none
  // while it runs after `limit`.
  static std::optional<int> wait_exit(int pid, std::chrono::milliseconds limit = kEndWait) {
    int status = 0;
    if (wait_ended(pid, limit) && ::waitpid(pid, &status, 0) == pid)
      return status;
    return std::nullopt;
  }
};

bool ended_by(const std::optional<int>& status, int signal) {
  return status && WIFSIGNALED(*status) && WTERMSIG(*status) == signal;
}

// The children are signalled from the list taken before the parent, so they
// are reached even though the parent is gone by then; without the flag they
// live on. Each process ends by the signal of the operation: SIGTERM for
// terminate, SIGKILL for kill.
TEST_F(ProcessControlTest, TerminateAndKillReachChildrenAfterTheParent) {
  struct Case {
    const char* name;
    void (*end)(int, bool);
    int signal;
  };
  OrphanReaper reaper;
  for (const Case& c :
       {Case{"terminate", ph::process_terminate, SIGTERM}, Case{"kill", ph::process_kill, SIGKILL}}) {
    for (bool with_children : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (with_children ? " with children" : " alone"));
      // The parent never waits for its children (bash becomes sleep), so no
      // child's end is collected before it reaches us.
      InteractiveChild parent({"bash", "-c", "sleep 30 & sleep 30 & exec sleep 30"});
      const std::vector<int> children = children_running(parent.pid(), "sleep", 2);
      ASSERT_EQ(children.size(), 2u);
      ASSERT_TRUE(eventually([&] { return process_name(parent.pid()) == "sleep"; }));
      c.end(parent.pid(), with_children);
      const auto parent_status = parent.wait_exit(kEndWait);
      ASSERT_TRUE(parent_status.has_value());
      EXPECT_TRUE(ended_by(parent_status, c.signal)) << *parent_status;
      for (int child : children) {
        if (with_children) {
          const auto status = OrphanReaper::wait_exit(child);
          EXPECT_TRUE(ended_by(status, c.signal)) << child << ": " << status.value_or(-1);
        } else {
          EXPECT_FALSE(OrphanReaper::wait_exit(child, 200ms).has_value()) << child;
          ::kill(child, SIGKILL);
          EXPECT_TRUE(ended_by(OrphanReaper::wait_exit(child), SIGKILL)) << child;
        }
      }
    }
  }
}

TEST_F(ProcessControlTest, NonPositiveIdsAreNeverSignalled) {
  // Each of these would address our own process group or every process.
  for (int pid : {0, -1, -12345}) {
    ph::process_terminate(pid, true);
    ph::process_kill(pid, true);
    EXPECT_EQ(ph::process_pause(pid), -1);
    EXPECT_EQ(ph::process_resume(pid), -1);
  }
  EXPECT_EQ(process_state(::getpid()), 'R');
}

TEST_F(ProcessControlTest, PauseAndResumeThroughTheKillProgram) {
  InteractiveChild sleeper({"sleep", "30"});
  ASSERT_TRUE(eventually([&] { return process_state(sleeper.pid()) == 'S'; }));
  EXPECT_EQ(ph::process_pause(sleeper.pid()), 0);
  EXPECT_TRUE(eventually([&] { return process_state(sleeper.pid()) == 'T'; }, kEndWait));
  EXPECT_EQ(ph::process_resume(sleeper.pid()), 0);
  EXPECT_TRUE(eventually([&] { return process_state(sleeper.pid()) == 'S'; }, kEndWait));
  const int done = reaped_pid();
  EXPECT_NE(ph::process_pause(done), 0);
}

TEST_F(ProcessControlTest, QuitByNameMatchesTheEndOfTheLineOrAnywhere) {
  struct Case {
    std::string match;
    bool exact;
    bool ended;
  };
  const std::vector<Case> cases = {
      {"bar", true, true}, {"ba", true, false}, {"ba", false, true}, {"qux", false, false}};
  const std::string name = unique_name("qvsh");
  const std::string shell = private_copy(scratch_, "/bin/sh", name);
  ombrix::logging::log_debug_to_console = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.match + (c.exact ? " exact" : " anywhere"));
    // "sleep 30; :" keeps the shell itself running: its ps line ends in " bar".
    InteractiveChild target({shell, "-c", "sleep 30; :", "bar"});
    ASSERT_TRUE(eventually([&] { return ph::get_child_pids(target.pid()).size() == 1; }));
    const std::string out = stdout_of([&] { ph::process_quit_by_name(name, c.match, c.exact); });
    const auto status = target.wait_exit(c.ended ? kEndWait : 200ms);
    EXPECT_EQ(status.has_value(), c.ended);
    if (c.ended) {
      EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGTERM);
      EXPECT_NE(out.find("D: Stopped: [PID=" + std::to_string(target.pid()) + "] "), std::string::npos)
          << out;
    } else {
      EXPECT_EQ(out, "");
    }
    for (int child : ph::get_child_pids(target.pid()))
      ::kill(child, SIGKILL);
  }
  ombrix::logging::log_debug_to_console = false;
}

TEST_F(ProcessControlTest, PrioritiesAreReadAndSet) {
  InteractiveChild sleeper({"sleep", "30"});
  ASSERT_TRUE(sleeper.started());
  ph::process_set_priority_low(sleeper.pid());
  EXPECT_EQ(ph::process_get_priority(sleeper.pid()), 5);
  ph::process_set_priority(sleeper.pid(), 7);
  EXPECT_EQ(ph::process_get_priority(sleeper.pid()), 7);
  ph::process_set_priority_normal(sleeper.pid());
  // Lowering the value needs root; without it the call is silently refused.
  EXPECT_EQ(ph::process_get_priority(sleeper.pid()), is_root() ? 0 : 7);
}

TEST_F(ProcessControlTest, EqualPriorityIsNotSetAgain) {
  InteractiveChild sleeper({"sleep", "30"});
  ASSERT_TRUE(sleeper.started());
  const int current = ph::process_get_priority(sleeper.pid());
  const auto guarded = [&](int priority) {
    InteractiveChild guard({kPriorityGuard, std::to_string(sleeper.pid()), std::to_string(priority)});
    return guard.wait_exit();
  };
  const auto same = guarded(current);
  ASSERT_TRUE(same.has_value());
  EXPECT_TRUE(exited_with(same, 0)) << "no request for the value it already has";
  const auto other = guarded(current + 1);
  ASSERT_TRUE(other.has_value());
  EXPECT_TRUE(WIFSIGNALED(*other) && WTERMSIG(*other) == SIGSYS) << "the guard sees a real request";
}

} // namespace
