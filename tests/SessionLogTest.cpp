// Session log files in a log directory of the test's own: opening one (the
// library's log stream then writes there), the system summary at its top,
// and pruning the oldest files once there are too many.
#include "SessionLog.h"

#include "Main.h"

#include "Utility/AppInfo.h"
#include "Utility/FileSystem.h"
#include "Utility/Logging.h"
#include "support/Observe.h"
#include "support/TestBed.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

using namespace quorvin::test;
namespace session_log = quorvin::session_log;
namespace fs = ombrix::file_system;
namespace logging = ombrix::logging;

namespace {

// The log stream is one pointer shared by the whole process. The fixture notes it before a test
// body runs and puts it back afterwards, so a log opened in one test does not receive the lines of
// the next.
class SessionLogTest : public testing::Test {
protected:
  void TearDown() override { logging::log_file_stream = saved_stream_; }

  // "2026-12-26_10-00-00_gui.log" for n = 0, one second later for each n.
  static std::string log_name(int n) {
    // GLib hands back a new object from the addition, so both times are released, and the
    // formatted text is freed once it has been copied. A negative n works too: log_name(-1) is
    // "2026-12-26_09-59-59_gui.log".
    GDateTime* start = g_date_time_new_local(2026, 12, 26, 10, 0, 0);
    GDateTime* when = g_date_time_add_seconds(start, n);
    gchar* stamp = g_date_time_format(when, "%Y-%m-%d_%H-%M-%S");
    const std::string name = std::string(stamp) + "_gui.log";
    g_free(stamp);
    g_date_time_unref(when);
    g_date_time_unref(start);
    return name;
  }

  // `count` older log files, made in a shuffled order so that their times on
  // disk say nothing; answers their names in byte order.
  std::vector<std::string> make_older_files(int count) {
    // The names lie one hour apart, so n = 14 gives "2026-12-27_00-00-00_gui.log". The fields have
    // a fixed width, which makes byte order the same as time order.
    std::vector<std::string> names;
    for (int n = 0; n < count; ++n)
      names.push_back(log_name(n * 3600));
    std::vector<std::string> shuffled = names;
    // The seed is fixed, so the files are made in the same order on each run. Pruning by time on
    // disk instead of by name would then remove the wrong hundred.
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(7));
    for (const std::string& name : shuffled)
      write_file(dir_ / name, name);
    std::sort(names.begin(), names.end());
    return names;
  }

  // Subdirectories are listed as well as files, and the tests compare the result as an ordered
  // list, so they rely on sorted names.
  std::vector<std::string> remaining_files() const { return fs::dir_list_names(dir_.path()); }

  ScratchDir dir_{"quorvin-session-logs"};
  // Read while the fixture is being built, which is before the test body can open a log.
  std::ostream* saved_stream_ = logging::log_file_stream;
};

TEST_F(SessionLogTest, OpensANewFileNamedByTheTimeThatEveryLineGoesTo) {
  // Nothing here makes this nested directory, so opening the log has to. The blank, the quote and
  // the "$(" would break a path that went through a shell unquoted.
  const std::string log_dir = dir_ / "var/log/it's $(quorvin)";
  const std::string log_file = session_log::session_file_path(log_dir);
  EXPECT_EQ(fs::file_parent(log_file).value_or(""), log_dir);
  EXPECT_TRUE(g_regex_match_simple("^\\d{4}-\\d\\d-\\d\\d_\\d\\d-\\d\\d-\\d\\d_gui\\.log$",
                                   fs::file_basename(log_file).c_str(), G_REGEX_DEFAULT,
                                   G_REGEX_MATCH_DEFAULT))
      << log_file;

  bool opened = false;
  // The result leaves the lambda by reference, because stdout_of returns the captured text. The
  // console line is compared whole and so must carry no time in front.
  const std::string console = stdout_of([&] { opened = session_log::open_session_log(log_dir, log_file); });
  ASSERT_TRUE(opened);
  EXPECT_EQ(console, "Session log file: " + log_file + "\n");
  stdout_of([] {
    logging::log_msg("a message");
    logging::log_error("an error");
    logging::log_debug("a debug line");
  });
  const std::string text = read_file(log_file).value_or("");
  // In the file a prefix ending in "] " stands before the message. Starting the expected text
  // there ties it to the prefix without having to know the time.
  const std::vector<std::string> lines = {"] Session log file: " + log_file + "\n", "] a message\n",
                                          "] E: an error\n", "] a debug line\n"};
  for (const std::string& line : lines)
    EXPECT_NE(text.find(line), std::string::npos) << line << " in " << text;
}

TEST_F(SessionLogTest, ASecondLogInTheSameSecondReplacesTheFileAndTheStream) {
  const std::string first = dir_ / log_name(0);
  const std::string second = dir_ / log_name(1);
  write_file(first, "left from before\n");
  // An ASSERT inside a lambda leaves only the lambda, so the test body goes on to its later checks
  // even when an opening fails.
  stdout_of([&] { ASSERT_TRUE(session_log::open_session_log(dir_.path(), first)); });
  stdout_of([&] { ASSERT_TRUE(session_log::open_session_log(dir_.path(), first)); });
  const std::string text = read_file(first).value_or("");
  EXPECT_EQ(text.find("left from before"), std::string::npos) << text;
  // One line break means that only the announcement of the second opening is left. Appending would
  // have given three: the old text and two announcements.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;

  // Opening another path must move the stream over: the next message has to be in the second file
  // and must not reach the first.
  stdout_of([&] { ASSERT_TRUE(session_log::open_session_log(dir_.path(), second)); });
  stdout_of([] { logging::log_msg("only in the second"); });
  EXPECT_EQ(read_file(first).value_or("").find("only in the second"), std::string::npos);
  EXPECT_NE(read_file(second).value_or("").find("only in the second"), std::string::npos);
}

TEST_F(SessionLogTest, AFailureIsLoggedAndLeavesTheStreamAsItWas) {
  const std::string current = dir_ / log_name(0);
  stdout_of([&] { ASSERT_TRUE(session_log::open_session_log(dir_.path(), current)); });
  std::ostream* before = logging::log_file_stream;

  // A plain file stands where a parent directory is needed, so making "a file/logs" fails even for
  // root, whom permissions alone would not stop.
  write_file(dir_ / "a file", "");
  const std::string in_a_file = dir_ / "a file/logs";
  const std::string occupied = dir_ / "occupied";
  ASSERT_EQ(g_mkdir_with_parents(occupied.c_str(), 0755), 0);
  // The entry inside matters: an empty directory could be removed to make room for the log file,
  // one with contents cannot be removed that simply.
  write_file(occupied + "/inside", "");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {in_a_file, in_a_file + "/x_gui.log"}, // the directory cannot be made
      {dir_.path(), occupied},               // a directory with entries stands at the file's place
  };
  for (const auto& [log_dir, log_file] : cases) {
    // Starts as true, so that the false expected below must come from the call.
    bool opened = true;
    const std::string console = stdout_of([&] { opened = session_log::open_session_log(log_dir, log_file); });
    EXPECT_FALSE(opened) << log_file;
    EXPECT_TRUE(console.starts_with("E: ")) << console;
    EXPECT_EQ(console.find("Session log file"), std::string::npos) << console;
    // The same pointer is not enough, since the stream behind it could have been closed. The
    // message logged after the loop shows that it still writes to the first file.
    EXPECT_EQ(logging::log_file_stream, before);
  }
  stdout_of([] { logging::log_msg("still here"); });
  EXPECT_NE(read_file(current).value_or("").find("still here"), std::string::npos);
}

TEST_F(SessionLogTest, SummaryIsFourLines) {
  // The distribution is read below this fixture directory instead of from the machine, which is
  // what allows the exact text to be compared.
  const std::string root = std::string(QUORVIN_TEST_FIXTURES) + "/distro/lsb-only";
  const std::string console = stdout_of([&] { session_log::log_sysinfo(root); });
  // The leading line break counts as the first of the four lines: one empty, then the version, the
  // distribution and the id.
  EXPECT_EQ(console, std::string("\nRunning Quorvin v") + ombrix::app_info::kVersion +
                         "\nDistribution: Ubuntu 16.04 (xenial)\nDIST_ID: Ubuntu\n");
}

TEST_F(SessionLogTest, MoreThanFiveHundredOlderFilesPruneTheHundredThatSortFirst) {
  // 501 is the smallest count that prunes. A hundred go and 401 stay, which makes 403 names
  // together with the current file and the directory.
  const std::vector<std::string> older = make_older_files(501);
  // The current file sorts before them all and is never counted or deleted.
  const std::string current = fs::path_combine(dir_.path(), "0000-00-00_00-00-00_gui.log");
  write_file(current, "current");
  // This directory sorts before the dated logs as well, so a pruning that took directories for log
  // files would pick it among the first hundred.
  ASSERT_TRUE(g_mkdir_with_parents((dir_ / "0000-a-directory").c_str(), 0755) == 0);

  // The directory given with a trailing "/" still knows its current file.
  const std::string console = stdout_of([&] { session_log::clean_logs(dir_.path() + "/", current); });
  EXPECT_EQ(console, "Older log files removed\n");
  std::vector<std::string> expected(older.begin() + 100, older.end());
  // Both names begin with "0000" and so belong in front of the "2026" ones; between them, "0000-0"
  // sorts before "0000-a".
  expected.insert(expected.begin(), {"0000-00-00_00-00-00_gui.log", "0000-a-directory"});
  EXPECT_EQ(remaining_files(), expected);
}

TEST_F(SessionLogTest, FiveHundredOlderFilesPruneNoneAndLogNothing) {
  make_older_files(500);
  // 999999 seconds are 11 days, 13:46:39, so the name is "2027-01-06_23-46-39_gui.log". It falls
  // among the older ones but cannot equal one, as those are on the full hour.
  const std::string current = dir_ / log_name(999999);
  write_file(current, "current");
  // 500 is the limit itself. Counting the current file or one of these directories as an older log
  // would pass it and start a pruning.
  for (const char* sub : {"0-sub", "1-sub", "2-sub"})
    ASSERT_EQ(g_mkdir_with_parents((dir_ / sub).c_str(), 0755), 0);
  const size_t before = remaining_files().size();

  const std::string console = stdout_of([&] { session_log::clean_logs(dir_.path(), current); });
  EXPECT_EQ(console, "");
  EXPECT_EQ(remaining_files().size(), before);
}

TEST_F(SessionLogTest, AnUnreadableDirectoryIsAnErrorLine) {
  const std::string console = stdout_of([&] { session_log::clean_logs(dir_ / "missing", ""); });
  EXPECT_TRUE(console.starts_with("E: ")) << console;
  EXPECT_NE(console.find(dir_ / "missing"), std::string::npos) << console;
  EXPECT_EQ(console.find("Older log files removed"), std::string::npos);
}

TEST_F(SessionLogTest, TheApplicationObjectKeepsItsDirectoryAndFile) {
  quorvin::Main app;
  EXPECT_EQ(app.log_dir, "/var/log/quorvin");
  // Redirected before init_logs runs, so that the log is opened in the scratch directory and not
  // in the default one just checked.
  app.log_dir = dir_ / "logs";
  stdout_of([&] { app.init_logs(); });
  EXPECT_EQ(fs::file_parent(app.log_file).value_or(""), app.log_dir);
  ASSERT_TRUE(fs::file_exists_regular(app.log_file));

  stdout_of([&] { app.log_sysinfo(); });
  const std::string text = read_file(app.log_file).value_or("");
  EXPECT_NE(text.find(std::string("] Running Quorvin v") + ombrix::app_info::kVersion + "\n"),
            std::string::npos)
      << text;
  // No root is passed this time, so the value after the label depends on the machine and is left
  // open.
  EXPECT_NE(text.find("] DIST_ID: "), std::string::npos) << text;

  // The names count back from 09-59-59 to 09-51-39, one second apart, which gives 501 different
  // files.
  for (int n = 0; n < 501; ++n)
    write_file(app.log_dir + "/" + log_name(-1 - n), "older");
  const std::string console = stdout_of([&] { app.clean_logs(); });
  EXPECT_EQ(console, "Older log files removed\n");
  // 501 older files less the hundred pruned are 401, and the application's own log makes 402.
  EXPECT_EQ(fs::dir_list_names(app.log_dir).size(), 402u);
  EXPECT_TRUE(fs::file_exists_regular(app.log_file));
}

} // namespace
