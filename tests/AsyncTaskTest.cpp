// The asynchronous script task on real bash children over real pipes: lines
// and their ends, finishing once, the exit code from the script's status
// file, writes from many threads, pause, resume and stop, and what the child
// inherits.
#include "Utility/AsyncTask.h"
#include "Utility/FileSystem.h"
#include "Utility/ProcessControl.h"
#include "Utility/ProcessHelper.h"
#include "support/CapturedStdout.h"
#include "support/ExitWatcher.h"
#include "support/Observe.h"
#include "support/ProcessScan.h"
#include "support/ScopedTempDir.h"
#include "support/TestBed.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

namespace quorvin::test {
namespace {

using namespace std::chrono_literals;
using ombrix::AppStatus;
using ombrix::file_system::shell_quote;

// Records what reaches the virtual calls and the signals.
class RecordingTask : public ombrix::AsyncTask {
public:
  static std::shared_ptr<RecordingTask> with_script(const std::string& commands) {
    auto task = std::shared_ptr<RecordingTask>(new RecordingTask());
    task->script_file =
        ombrix::process_helper::save_bash_script_temp(commands, task->script_file).value_or("");
    task->signal_stdout_line_read().connect([raw = task.get()](const std::string& line) {
      std::lock_guard<std::mutex> lock(raw->mutex_);
      raw->stdout_signals.push_back(line);
    });
    task->signal_stderr_line_read().connect([raw = task.get()](const std::string& line) {
      std::lock_guard<std::mutex> lock(raw->mutex_);
      raw->stderr_signals.push_back(line);
    });
    task->signal_task_complete().connect([raw = task.get()] {
      std::lock_guard<std::mutex> lock(raw->mutex_);
      ++raw->completions;
      raw->finished_.notify_all();
    });
    return task;
  }

  // True when the task finished within `limit`.
  bool wait_finished(std::chrono::milliseconds limit = 10s) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The condition is tested under mutex_ before any sleep, so a task that has already finished
    // returns at once. Both counts are required, so a test that goes on after true can rely on the
    // override and the signal having happened.
    return finished_.wait_for(lock, limit, [this] { return finishes > 0 && completions > 0; });
  }
  // Returns a copy made under the lock, for tests that look at the lines while the task is still
  // running.
  std::vector<std::string> out() {
    std::lock_guard<std::mutex> lock(mutex_);
    return stdout_lines;
  }

  // The overrides and signal handlers fill these under mutex_. Tests read them directly once the
  // task is over; during a run, use out() instead.
  std::vector<std::string> stdout_lines, stderr_lines, stdout_signals, stderr_signals;
  int finishes = 0;
  int completions = 0;

protected:
  void parse_stdout_line(const std::string& line) override {
    std::lock_guard<std::mutex> lock(mutex_);
    stdout_lines.push_back(line);
  }
  void parse_stderr_line(const std::string& line) override {
    std::lock_guard<std::mutex> lock(mutex_);
    stderr_lines.push_back(line);
  }
  void finish_task() override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++finishes;
    finished_.notify_all();
  }

private:
  std::mutex mutex_;
  std::condition_variable finished_;
};

class AsyncTaskTest : public testing::Test {
protected:
  ScopedTempDir scratch_;
};

// Asks the kernel whether pid is still a child to be waited for. A running child gives 0 and a
// zombie gives its own id, so only -1 with ECHILD means that the task has already collected it. On
// a zombie this call would itself do the reaping, so a second call would then return true.
bool reaped(int pid) {
  errno = 0;
  return ::waitpid(pid, nullptr, WNOHANG) == -1 && errno == ECHILD;
}

TEST_F(AsyncTaskTest, SilentChildFinishesOnceWithItsExitCode) {
  // The parentheses confine the exit to a subshell: 3 becomes the status of the last command,
  // while the script itself goes on and can record it.
  auto task = RecordingTask::with_script("(exit 3)");
  EXPECT_EQ(task->get_status(), AppStatus::NOT_STARTED);
  ASSERT_TRUE(task->begin());
  ASSERT_TRUE(task->wait_finished());
  std::this_thread::sleep_for(100ms); // a second finish would show by now
  EXPECT_EQ(task->finishes, 1);
  EXPECT_EQ(task->completions, 1);
  EXPECT_EQ(task->get_exit_code(), 3);
  EXPECT_EQ(task->get_status(), AppStatus::FINISHED);
  EXPECT_FALSE(task->get_is_running());
  EXPECT_TRUE(task->stdout_lines.empty());
  EXPECT_EQ(task->get_error_msg(), "");
  EXPECT_TRUE(reaped(task->get_child_pid())) << "the child is not left as a zombie";
  // read_file() gives an optional, so a missing log would differ from the empty string as well.
  EXPECT_EQ(read_file(task->log_file), "") << "the task log exists and stays empty";
}

TEST_F(AsyncTaskTest, MissingStatusFileGivesMinusOne) {
  // The script ends before it records its status.
  auto task = RecordingTask::with_script("kill -9 $$");
  ASSERT_TRUE(task->begin());
  ASSERT_TRUE(task->wait_finished());
  EXPECT_EQ(task->get_exit_code(), -1);
  // Reading the status again by hand gives the same -1, so the value does not depend on the first
  // read.
  EXPECT_EQ(task->read_exit_code(), -1);
}

// One input and the lines expected from it. The same lines are expected on both outputs, through
// the overrides and through the signals.
struct LineCase {
  std::string name;
  std::string printf_format; // printf's format, as bash reads it
  std::vector<std::string> lines;
};

TEST_F(AsyncTaskTest, LinesEndAtLfCrAndCrLfAndEmptyLinesAreSkipped) {
  // The backslashes are doubled so that bash's printf and not the C++ compiler turns them into
  // bytes. In the first case CR LF counts as one end and a lone CR as another, giving a, b and c.
  // A line of blanks is not empty and is kept, and "tail" is delivered when the output closes,
  // although nothing ends it.
  const std::vector<LineCase> cases = {
      {"mixed ends", "a\\r\\nb\\rc\\n", {"a", "b", "c"}},
      {"only ends", "\\n\\n\\r\\r\\n", {}},
      {"last line without end", "x\\ntail", {"x", "tail"}},
      {"blanks and tabs stay", " \\t \\nq u\\n", {" \t ", "q u"}},
      {"markup and non-ASCII",
       "<b>&amp;</b>\\n\\xc3\\xa9t\\xc3\\xa9\\n",
       {"<b>&amp;</b>", "\xc3\xa9t\xc3\xa9"}},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Quoting hands the format to printf as one word. Without it the shell would take <, &, ; and
    // the blanks for itself.
    const std::string format = shell_quote(c.printf_format);
    auto task = RecordingTask::with_script("printf " + format + "; printf " + format + " >&2");
    ASSERT_TRUE(task->begin());
    ASSERT_TRUE(task->wait_finished());
    EXPECT_EQ(task->stdout_lines, c.lines);
    EXPECT_EQ(task->stdout_signals, c.lines);
    EXPECT_EQ(task->stderr_lines, c.lines);
    EXPECT_EQ(task->stderr_signals, c.lines);
    // The error message is rebuilt from the stderr lines with one LF after each, whatever ended
    // them in the output: "x", LF, "tail" becomes "x", LF, "tail", LF.
    std::string error_msg;
    for (const std::string& line : c.lines)
      error_msg += line + "\n";
    EXPECT_EQ(task->get_error_msg(), error_msg);
  }
}

TEST_F(AsyncTaskTest, HostileLinesArriveAsWritten) {
  std::string commands;
  std::vector<std::string> expected;
  for (const std::string& text : hostile_texts()) {
    // The text is an argument of printf and not its format, so percent signs and backslashes in it
    // are printed as they are.
    commands += "printf '%s\\n' " + shell_quote(text) + "\n";
    // A text may contain line ends itself. It then arrives as several lines, so the expectation is
    // split at the same places.
    std::istringstream split(text);
    for (std::string part; std::getline(split, part);)
      expected.push_back(part);
  }
  auto task = RecordingTask::with_script(commands);
  ASSERT_TRUE(task->begin());
  ASSERT_TRUE(task->wait_finished());
  EXPECT_EQ(task->stdout_lines, expected);
  // Relative paths in a script land in the task's working directory, so that is where a file made
  // by an executed text would appear.
  EXPECT_FALSE(ombrix::file_system::file_exists(task->working_dir + "/pwned"));
}

TEST_F(AsyncTaskTest, WritesReachTheChildAndAreNeverLogged) {
  // The -r makes read keep backslashes as they are. The secret is passed without a line end;
  // write_stdin() adds it, or read would go on waiting.
  auto task = RecordingTask::with_script("read -r first; echo \"got:$first\"");
  const std::string secret = "pass phrase $(x) 'q' \xc3\xa9";
  // Capturing begins before the task does, so whatever is logged at the start, at the write and at
  // the end is all examined.
  CapturedStdout console;
  ASSERT_TRUE(task->begin());
  task->write_stdin(secret);
  ASSERT_TRUE(task->wait_finished());
  EXPECT_EQ(task->stdout_lines, std::vector<std::string>{"got:" + secret});
  EXPECT_EQ(console.text().find("pass phrase"), std::string::npos) << console.text();
}

TEST_F(AsyncTaskTest, WriteBeforeBeginOrAfterAFailedStartLogsNotRunning) {
  auto task = RecordingTask::with_script("cat");
  {
    CapturedStdout console;
    task->write_stdin("secret-before-begin");
    // Comparing the whole output, and not searching in it, also proves that the rejected text was
    // not logged.
    EXPECT_EQ(console.text(), "E: AsyncTask.write_stdin(): NOT RUNNING\n");
  }
  // Replaces the saved script with a path at which nothing exists, so that the start itself fails.
  task->script_file = scratch_.path() + "/no such script.sh";
  {
    CapturedStdout console;
    EXPECT_FALSE(task->begin());
    task->write_stdin("secret-after-failure");
    const std::string text = console.text();
    EXPECT_NE(text.find("E: AsyncTask.begin(): "), std::string::npos) << text;
    EXPECT_NE(text.find("E: AsyncTask.write_stdin(): NOT RUNNING\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("secret"), std::string::npos) << text;
  }
  EXPECT_FALSE(task->get_is_running());
  EXPECT_EQ(task->get_status(), AppStatus::RUNNING) << "the status set before the start stays";
  EXPECT_EQ(task->finishes, 0);
}

TEST_F(AsyncTaskTest, ATaskNotOwnedBySharedPtrIsNotStarted) {
  // The object lives on the stack with no shared_ptr behind it, so begin() has to refuse. The id
  // of 0 below shows that no child was started.
  class Bare : public ombrix::AsyncTask {
    void parse_stdout_line(const std::string&) override {}
    void parse_stderr_line(const std::string&) override {}
    void finish_task() override {}
  } bare;
  CapturedStdout console;
  EXPECT_FALSE(bare.begin());
  EXPECT_EQ(bare.get_child_pid(), 0);
}

// The state once it reads `wanted`, or the last one seen when the wait ran
// out: a stop signal takes effect when the kernel next schedules the process.
char wait_for_state(int pid, char wanted) {
  char state = 0;
  eventually([&] { return (state = process_state(pid)) == wanted; }, kEndWait);
  return state;
}

TEST_F(AsyncTaskTest, StopKeepsTheFinalStatusItWasGiven) {
  for (AppStatus final_status : {AppStatus::CANCELLED, AppStatus::PASSWORD_REQUIRED}) {
    SCOPED_TRACE(ombrix::app_status_name(final_status));
    auto task = RecordingTask::with_script("sleep 120");
    ASSERT_TRUE(task->begin());
    // Once the script has started its sleep, so that stopping reaches both.
    const std::vector<int> sleeper = children_running(task->get_child_pid(), "sleep");
    ASSERT_EQ(sleeper.size(), 1u);
    const auto start = std::chrono::steady_clock::now();
    task->stop(final_status);
    ASSERT_TRUE(task->wait_finished(kEndWait));
    EXPECT_LT(std::chrono::steady_clock::now() - start, kEndWait) << "long before the sleep would end";
    EXPECT_EQ(task->get_status(), final_status);
    EXPECT_TRUE(reaped(task->get_child_pid()));
    EXPECT_TRUE(wait_ended(sleeper[0])) << "the sleep still runs: " << process_state(sleeper[0]);
  }
}

TEST_F(AsyncTaskTest, StopEndsWhatTheScriptsChildrenStarted) {
  // The sleep is a grandchild: it holds the outputs open after its parent
  // shell has ended, until it is ended too.
  auto task = RecordingTask::with_script("bash -c 'sleep 120; :'");
  ASSERT_TRUE(task->begin());
  const std::vector<int> shell = children_running(task->get_child_pid(), "bash");
  ASSERT_EQ(shell.size(), 1u);
  const std::vector<int> grandchild = children_running(shell[0], "sleep");
  ASSERT_EQ(grandchild.size(), 1u);
  EXPECT_EQ(::getpgid(grandchild[0]), task->get_child_pid()) << "the script leads the group of its tree";
  task->stop(AppStatus::CANCELLED);
  ASSERT_TRUE(task->wait_finished(kEndWait));
  // Its outputs close while it is still ending.
  EXPECT_TRUE(wait_ended(grandchild[0])) << "the grandchild still runs: " << process_state(grandchild[0]);
  EXPECT_EQ(task->get_status(), AppStatus::CANCELLED);
}

TEST_F(AsyncTaskTest, LinesWrittenFromEightThreadsNeverInterleave) {
  constexpr int kThreads = 8;
  constexpr int kLines = 1000;
  // Lines up to 5 kB: longer than what a pipe writes in one piece.
  auto line_of = [](int thread, int index) {
    const std::string head = "T" + std::to_string(thread) + "-L" + std::to_string(index) + "-";
    // The length runs from 100 letters at index 0 to 5000 at index 49 and then starts over. Thread
    // 3 with index 7 gives "T3-L7-" and 800 times the letter d, so a piece of another thread's
    // line shows by its letter.
    return head + std::string(static_cast<size_t>(100 + (index % 50) * 100), static_cast<char>('a' + thread));
  };
  auto task = RecordingTask::with_script("head -n " + std::to_string(kThreads * kLines) + " > received");
  // The script's head leaves after 8 times 1000 lines, so the task ends by itself without its
  // input being closed. A lost line would show as a timeout.
  ASSERT_TRUE(task->begin());
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t)
    writers.emplace_back([&, t] {
      for (int i = 0; i < kLines; ++i)
        task->write_stdin(line_of(t, i));
    });
  for (std::thread& writer : writers)
    writer.join();
  ASSERT_TRUE(task->wait_finished(30s));
  const std::optional<std::string> received = read_file(task->working_dir + "/received");
  ASSERT_TRUE(received.has_value());
  // Holds the index each thread's next line must have. Threads may alternate in any way, but the
  // lines of one thread have to arrive in the order in which it wrote them.
  std::vector<int> next(kThreads, 0);
  std::istringstream lines(*received);
  int count = 0;
  for (std::string line; std::getline(lines, line); ++count) {
    // The digit after the T is the thread number, which works for single digits only and so limits
    // kThreads to 10. A line too short to have one gives -1 and fails the next check, before it
    // can index the vector.
    const int thread = line.size() > 1 ? line[1] - '0' : -1;
    ASSERT_TRUE(thread >= 0 && thread < kThreads) << "line " << count;
    ASSERT_EQ(line, line_of(thread, next[thread])) << "line " << count;
    ++next[thread];
  }
  EXPECT_EQ(count, kThreads * kLines);
}

TEST_F(AsyncTaskTest, PauseStopsTheScriptsChildrenUntilResume) {
  // The script's child counts in a file; a sleeping child would not show
  // the pause, as its sleep runs on while it is stopped.
  auto task = RecordingTask::with_script(
      "bash -c 'for i in $(seq 100); do echo tick >> ticks; sleep 0.03; done'; echo done");
  ASSERT_TRUE(task->begin());
  // Looks up the counting bash before the pause, as pause() can only stop children that already
  // exist.
  const std::vector<int> children = children_running(task->get_child_pid(), "bash");
  ASSERT_EQ(children.size(), 1u);
  // Counts line ends, one for each tick. A file that does not exist yet counts as 0.
  auto ticks = [&] {
    const std::string text = read_file(task->working_dir + "/ticks").value_or("");
    return std::count(text.begin(), text.end(), '\n');
  };
  task->pause();
  EXPECT_EQ(task->get_status(), AppStatus::PAUSED);
  EXPECT_EQ(wait_for_state(children[0], 'T'), 'T');
  EXPECT_NE(process_state(task->get_child_pid()), 'T') << "the script itself runs on";
  // Lets a tick that was being written when the pause came reach the file before the count is
  // taken.
  std::this_thread::sleep_for(100ms);
  const auto while_paused = ticks();
  // At 0.03 seconds a tick, a child still running would add up to about 16 in this time, so an
  // equal count is no accident.
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(ticks(), while_paused) << "the paused child did not count";
  // Had the loop already finished before the pause, the count would stand still as well and prove
  // nothing.
  EXPECT_LT(while_paused, 100);
  EXPECT_TRUE(task->out().empty());
  task->resume();
  EXPECT_EQ(task->get_status(), AppStatus::RUNNING);
  ASSERT_TRUE(task->wait_finished());
  EXPECT_EQ(ticks(), 100);
  EXPECT_EQ(task->stdout_lines, std::vector<std::string>{"done"});
}

TEST_F(AsyncTaskTest, StopWhilePausedResumesAndEnds) {
  auto task = RecordingTask::with_script("sleep 30");
  ASSERT_TRUE(task->begin());
  const std::vector<int> sleeper = children_running(task->get_child_pid(), "sleep");
  ASSERT_EQ(sleeper.size(), 1u);
  task->pause();
  task->stop(AppStatus::CANCELLED);
  ASSERT_TRUE(task->wait_finished(kEndWait));
  EXPECT_EQ(task->get_status(), AppStatus::CANCELLED);
  EXPECT_TRUE(wait_ended(sleeper[0])) << "the paused sleep still runs: " << process_state(sleeper[0]);
}

TEST_F(AsyncTaskTest, ChildInheritsOnlyItsThreeStreams) {
  // A descriptor of ours without close-on-exec, which a careless spawn would
  // hand on.
  const int ours = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(ours, 0);
  // $$ is the script's own bash, not ls, so the listing shows what the task handed to its child
  // and leaves out what ls opens.
  auto task = RecordingTask::with_script("ls /proc/$$/fd");
  ASSERT_TRUE(task->begin());
  ASSERT_TRUE(task->wait_finished());
  ::close(ours);
  // ls prints one name on each line when its output is a pipe. The set makes the order of the
  // lines irrelevant.
  std::set<std::string> fds(task->stdout_lines.begin(), task->stdout_lines.end());
  fds.erase("255"); // bash's own descriptor on its script
  EXPECT_EQ(fds, (std::set<std::string>{"0", "1", "2"}));
}

TEST_F(AsyncTaskTest, TimeProperties) {
  auto task = RecordingTask::with_script("sleep 1.1");
  EXPECT_EQ(task->get_stat_time_remaining(), "???");
  const auto before = std::chrono::steady_clock::now();
  ASSERT_TRUE(task->begin());
  ASSERT_TRUE(task->wait_finished());
  const auto most =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - before);
  EXPECT_EQ(task->get_stat_time_remaining(), "???") << "progress was never set";
  // Whole seconds between the script's 1.1 s and what the test saw pass (a
  // loaded machine starts and ends the script late).
  const std::string elapsed = task->get_stat_time_elapsed();
  int hours = -1, minutes = -1, seconds = -1;
  ASSERT_EQ(std::sscanf(elapsed.c_str(), "%2d:%2d:%2d", &hours, &minutes, &seconds), 3) << elapsed;
  EXPECT_EQ(elapsed.size(), 8u) << elapsed;
  const long counted = hours * 3600L + minutes * 60L + seconds;
  EXPECT_GE(counted, 1) << elapsed;
  EXPECT_LE(counted, most.count()) << elapsed;
  std::this_thread::sleep_for(1100ms);
  EXPECT_EQ(task->get_stat_time_elapsed(), elapsed) << "reading stopped the timer";
  task->progress = 0.5;
  EXPECT_EQ(task->get_stat_time_remaining(), elapsed) << "as long again as so far";
  task->progress = 1.0;
  EXPECT_EQ(task->get_stat_time_remaining(), "00:00:00");
}

TEST_F(AsyncTaskTest, TasksMadeInTheSameSecondGetDirectoriesOfTheirOwn) {
  auto first = RecordingTask::with_script("true");
  auto second = RecordingTask::with_script("true");
  // Both tasks are made within moments of each other, so a directory named after the time in
  // seconds alone would be shared, and one script would overwrite the other.
  EXPECT_NE(first->working_dir, second->working_dir);
  for (const auto& task : {first, second}) {
    EXPECT_TRUE(ombrix::file_system::dir_exists(task->working_dir));
    // Finding the prefix at position 0 means that the directory lies below temp_dir. The slash
    // rules out a neighbour whose name merely begins the same way.
    EXPECT_EQ(task->working_dir.rfind(ombrix::process_helper::temp_dir + "/", 0), 0u);
    EXPECT_EQ(task->script_file, task->working_dir + "/script.sh");
    EXPECT_EQ(task->log_file, task->working_dir + "/task.log");
  }
}

TEST(AppStatusTest, NumbersNamesAndNicks) {
  struct Case {
    AppStatus status;
    int number;
    std::string name, nick;
  };
  const std::vector<Case> cases = {
      {AppStatus::NOT_STARTED, 0, "APP_STATUS_NOT_STARTED", "not-started"},
      {AppStatus::RUNNING, 1, "APP_STATUS_RUNNING", "running"},
      {AppStatus::PAUSED, 2, "APP_STATUS_PAUSED", "paused"},
      {AppStatus::FINISHED, 3, "APP_STATUS_FINISHED", "finished"},
      {AppStatus::CANCELLED, 4, "APP_STATUS_CANCELLED", "cancelled"},
      {AppStatus::PASSWORD_REQUIRED, 5, "APP_STATUS_PASSWORD_REQUIRED", "password-required"},
  };
  // The reference keeps the enum class loaded while its values are read below, and it is given
  // back at the end of the test. Each case is then checked twice, through the C++ functions and
  // through GLib's own lookup by nick.
  GEnumClass* registered = G_ENUM_CLASS(g_type_class_ref(ombrix::app_status_get_type()));
  EXPECT_STREQ(g_type_name(ombrix::app_status_get_type()), "AppStatus");
  for (const Case& c : cases) {
    EXPECT_EQ(static_cast<int>(c.status), c.number);
    EXPECT_EQ(ombrix::app_status_name(c.status), c.name);
    EXPECT_EQ(ombrix::app_status_nick(c.status), c.nick);
    const GEnumValue* value = g_enum_get_value_by_nick(registered, c.nick.c_str());
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value->value, c.number);
    EXPECT_STREQ(value->value_name, c.name.c_str());
  }
  // 9 lies outside the values 0 to 5. An unknown status gives an empty name.
  EXPECT_EQ(ombrix::app_status_name(static_cast<AppStatus>(9)), "");
  g_type_class_unref(registered);
}

TEST_F(AsyncTaskTest, TheErrorTextKeepsWholeLinesUpToItsBoundThenANote) {
  const std::string note =
      "[Cut here: more than " + std::to_string(ombrix::AsyncTask::kMaxErrorText) + " bytes were written.]\n";
  const std::string exact = hostile_lines_of_total(ombrix::AsyncTask::kMaxErrorText);
  const std::string flood =
      "first words\n" + hostile_lines_of_total(3 * ombrix::AsyncTask::kMaxErrorText, 120);
  write_file(scratch_.path() + "/exact", exact);
  write_file(scratch_.path() + "/flood", flood);
  struct Case {
    std::string name;
    std::string commands;
    std::string written; // on standard error
  };
  const std::vector<Case> cases = {
      {"exactly the bound", "cat exact >&2", exact},
      {"one line over", "cat exact >&2; echo 'one line over' >&2", exact + "one line over\n"},
      {"a flood", "cat flood >&2", flood},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto task = RecordingTask::with_script("cd " + shell_quote(scratch_.path()) + "\n" + c.commands);
    ASSERT_TRUE(task->begin());
    ASSERT_TRUE(task->wait_finished(60s));
    EXPECT_EQ(task->stderr_lines, lines_of(c.written)) << "every line still reaches the task";
    const std::string text = task->get_error_msg();
    if (c.written.size() <= ombrix::AsyncTask::kMaxErrorText) {
      EXPECT_TRUE(text == c.written) << text.size() << " bytes kept";
      continue;
    }
    ASSERT_TRUE(text.ends_with(note)) << text.substr(text.size() - std::min<size_t>(text.size(), 200));
    const std::string kept = text.substr(0, text.size() - note.size());
    EXPECT_TRUE(c.written.starts_with(kept)) << "the lines from the start";
    EXPECT_TRUE(kept.empty() || kept.ends_with("\n")) << "whole lines";
    EXPECT_LE(kept.size(), ombrix::AsyncTask::kMaxErrorText);
    const size_t next_line = c.written.find('\n', kept.size()) + 1;
    EXPECT_GT(next_line, ombrix::AsyncTask::kMaxErrorText) << "the next line did not fit";
  }
}

} // namespace
} // namespace quorvin::test
