// Exact console and file lines of the logging facility, read back from the
// process's real standard output.
#include "Utility/Logging.h"
#include "support/CapturedStdout.h"
#include "support/TestBed.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

namespace logging = ombrix::logging;
using namespace quorvin::test;

namespace {

// Time stamps vary; everything around them must not.
std::string mask_times(const std::string& text) {
  // The two patterns cannot take each other's stamps: "[12:34:56.789] " has a dot where the second
  // pattern wants the closing bracket, and the "[MS] " put in by the first pass holds no digits
  // for the second to find. A stamp of the wrong precision therefore shows up as the wrong marker.
  // Both patterns include the trailing blank, so a stamp without it stays unmasked and fails the
  // comparison.
  static const std::regex millis(R"(\[[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3}\] )");
  static const std::regex seconds(R"(\[[0-9]{2}:[0-9]{2}:[0-9]{2}\] )");
  return std::regex_replace(std::regex_replace(text, millis, "[MS] "), seconds, "[S] ");
}

// The logging switches are process-wide variables, so a value set by one test would carry over
// into the next. Tests change them freely and leave the restoring to TearDown, which also runs
// after a failed ASSERT.
class LoggingTest : public testing::Test {
protected:
  void TearDown() override {
    logging::log_enabled = true;
    logging::log_use_colors = true;
    logging::log_console_timestamp = false;
    logging::log_debug_to_console = false;
    // The tests point this at streams on their own stack, which are gone by the time TearDown
    // runs. It has to be cleared before anything else logs.
    logging::log_file_stream = nullptr;
    logging::error_log_disable();
  }
};

// One console call with the switches it runs under. The expected text is compared after masking,
// so it holds "[MS] " where a time stamp belongs.
struct ConsoleCase {
  std::string label;
  bool colors, timestamp, debug_to_console;
  std::function<void()> log;
  std::string expected;
};

TEST_F(LoggingTest, ConsoleLines) {
  // Terminal sequences for bold text in palette colours 34 and 160. In the table the colour opens
  // before the time stamp and the "E: " or "W: " prefix, and the reset comes before the line feed.
  const std::string green = "\x1b[1;38;5;34m", red = "\x1b[1;38;5;160m", reset = "\x1b[0m";
  using logging::log_debug, logging::log_error, logging::log_msg;
  const std::vector<ConsoleCase> cases = {
      {"message", true, false, false, [] { log_msg("hello"); }, "hello\n"},
      {"highlighted", true, false, false, [] { log_msg("hello", true); }, green + "hello" + reset + "\n"},
      {"highlighted, colours off", false, false, false, [] { log_msg("hello", true); }, "hello\n"},
      {"highlighted with time", true, true, false, [] { log_msg("hello", true); },
       green + "[MS] hello" + reset + "\n"},
      {"message with time", true, true, false, [] { log_msg("hello"); }, "[MS] hello\n"},
      {"error", true, false, false, [] { log_error("bad"); }, "E: bad\n"},
      {"highlighted error", true, false, false, [] { log_error("bad", true); },
       red + "E: bad" + reset + "\n"},
      {"highlighted error with time", true, true, false, [] { log_error("bad", true); },
       red + "[MS] E: bad" + reset + "\n"},
      {"warning", true, false, false, [] { log_error("careful", false, true); }, "W: careful\n"},
      {"highlighted warning", true, false, false, [] { log_error("careful", true, true); },
       red + "W: careful" + reset + "\n"},
      {"debug off", true, false, false, [] { log_debug("trace"); }, ""},
      {"debug on", true, false, true, [] { log_debug("trace"); }, "D: trace\n"},
      {"debug with time", true, true, true, [] { log_debug("trace"); }, "[MS] D: trace\n"},
      {"empty message", true, false, false, [] { log_msg(""); }, "\n"},
      {"empty error", true, false, false, [] { log_error(""); }, "E: \n"},
      {"empty warning", true, false, false, [] { log_error("", false, true); }, "W: \n"},
      {"empty debug", true, false, true, [] { log_debug(""); }, "D: \n"},
      {"hostile text", true, false, false, [] { log_msg("it's \"$(x)\" <b>\xc3\xa9</b>\\"); },
       "it's \"$(x)\" <b>\xc3\xa9</b>\\\n"},
      {"line of equals", true, false, false, [] { logging::log_draw_line(); }, std::string(70, '=') + "\n"},
  };
  // The three switches are set afresh for each case, so the order of the table does not matter.
  for (const auto& c : cases) {
    logging::log_use_colors = c.colors;
    logging::log_console_timestamp = c.timestamp;
    logging::log_debug_to_console = c.debug_to_console;
    CapturedStdout out;
    c.log();
    EXPECT_EQ(mask_times(out.text()), c.expected) << c.label;
  }
}

TEST_F(LoggingTest, DisabledWritesNothingAnywhere) {
  std::ostringstream file;
  logging::log_file_stream = &file;
  logging::log_debug_to_console = true;
  logging::log_console_timestamp = true;
  // Clearing also turns collection on. Without it the buffer would hold no value, and the check
  // below would see "?" instead of an empty string.
  logging::error_log_clear();
  logging::log_enabled = false;
  CapturedStdout out;
  logging::log_msg("m", true);
  logging::log_error("e");
  logging::log_error("w", false, true);
  logging::log_debug("d");
  logging::log_draw_line();
  EXPECT_EQ(out.text(), "");
  EXPECT_EQ(logging::error_log_buffer().value_or("?"), "");
  // Writing only the file line does not look at the switch.
  logging::log_to_file("still");
  EXPECT_EQ(out.text(), "");
  EXPECT_EQ(mask_times(file.str()), "[S] still\n");
}

TEST_F(LoggingTest, FileLines) {
  struct Case {
    std::string label;
    bool debug_to_console;
    std::function<void()> log;
    std::string expected_file;
  };
  // With debug output on the console, one log_debug call is expected to leave two file lines: the
  // console line with its "D: " prefix, then the bare message. With it off, just the bare message
  // reaches the file.
  const std::vector<Case> cases = {
      {"message", false, [] { logging::log_msg("hello", true); }, "[S] hello\n"},
      {"error", false, [] { logging::log_error("bad", true); }, "[S] E: bad\n"},
      {"warning", false, [] { logging::log_error("careful", false, true); }, "[S] W: careful\n"},
      {"debug, console off", false, [] { logging::log_debug("trace"); }, "[S] trace\n"},
      {"debug, console on", true, [] { logging::log_debug("trace"); }, "[S] D: trace\n[S] trace\n"},
      {"to file only", false, [] { logging::log_to_file("only"); }, "[S] only\n"},
  };
  logging::log_console_timestamp = true; // the console's time stamp never reaches the file
  for (const auto& c : cases) {
    std::ostringstream file;
    logging::log_file_stream = &file;
    logging::log_debug_to_console = c.debug_to_console;
    CapturedStdout out;
    c.log();
    EXPECT_EQ(mask_times(file.str()), c.expected_file) << c.label;
    // Highlighted cases are in the table so that a colour sequence leaking into the file would be
    // caught here.
    EXPECT_EQ(file.str().find('\x1b'), std::string::npos) << c.label;
  }
  // The streams of the loop are destroyed by now, so the pointer needs a live one before the next
  // log call.
  std::ostringstream file;
  logging::log_file_stream = &file;
  CapturedStdout out;
  logging::log_to_file("x");
  EXPECT_EQ(out.text(), "");
}

TEST_F(LoggingTest, FailedFileWriteIsReportedOnTheConsoleAndNotCollected) {
  std::ofstream closed; // never opened: every write fails
  logging::log_file_stream = &closed;
  logging::error_log_clear();
  CapturedStdout out;
  logging::log_error("lost");
  const std::string text = out.text();
  // "E: lost" and its line feed make 8 characters. Stopping here on a mismatch also guarantees
  // that the text is not empty when back() is called below.
  ASSERT_EQ(text.substr(0, 8), "E: lost\n");
  EXPECT_GT(text.size(), 8u); // the failure's own text follows, without a line feed
  EXPECT_NE(text.back(), '\n');
  EXPECT_EQ(logging::error_log_buffer().value_or("?"), "");
  EXPECT_EQ(logging::log_file_stream, &closed); // the stream stays set
}

// The buffer has three states: no value while collection is off, an empty string just after a
// clear, and then the messages, one per line. Errors and warnings go in without their "E: " or "W:
// " prefix, and plain messages stay out.
TEST_F(LoggingTest, ErrorCollection) {
  CapturedStdout out;
  logging::log_error("before");
  EXPECT_FALSE(logging::error_log_buffer().has_value());
  logging::error_log_clear();
  logging::log_error("first");
  logging::log_msg("not an error");
  logging::log_error("second", true, true);
  EXPECT_EQ(logging::error_log_buffer().value_or("?"), "first\nsecond\n");
  logging::error_log_clear();
  EXPECT_EQ(logging::error_log_buffer().value_or("?"), "");
  logging::log_error("third");
  logging::error_log_disable();
  EXPECT_FALSE(logging::error_log_buffer().has_value());
  logging::log_error("fourth");
  EXPECT_FALSE(logging::error_log_buffer().has_value());
}

// Of the three calls, just the last has both a parent window and a true flag, and it alone ends
// the collection.
TEST_F(LoggingTest, ShowErrLogOnlyEndsCollectionWithAParent) {
  QUORVIN_REQUIRE_DISPLAY();
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  logging::error_log_clear();
  logging::show_err_log(nullptr, true);
  EXPECT_TRUE(logging::error_log_buffer().has_value());
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  logging::show_err_log(GTK_WINDOW(window), false);
  EXPECT_TRUE(logging::error_log_buffer().has_value());
  logging::show_err_log(GTK_WINDOW(window), true);
  EXPECT_FALSE(logging::error_log_buffer().has_value());
  // GTK itself holds a reference to a toplevel window, so it must be destroyed explicitly.
  gtk_widget_destroy(window);
}

// One write per line: lines of several threads never mix inside a line.
TEST_F(LoggingTest, ThreadsNeverMixWithinALine) {
  // Each thread repeats its own letter 3000 times, "a" for thread 0 up to "d" for thread 3, so a
  // piece of another thread's line is visible as a foreign letter.
  constexpr int kThreads = 4, kLines = 300;
  std::set<std::string> expected;
  for (int t = 0; t < kThreads; ++t)
    expected.insert("thread " + std::to_string(t) + " " + std::string(3000, 'a' + t));
  CapturedStdout out;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t] {
      const std::string line = "thread " + std::to_string(t) + " " + std::string(3000, 'a' + t);
      for (int i = 0; i < kLines; ++i)
        logging::log_msg(line);
    });
  for (auto& thread : threads)
    thread.join();
  std::istringstream lines(out.text());
  int count = 0;
  // The set finds torn or mixed lines but accepts repeats, so the count is needed to notice lost
  // or extra ones: 4 threads with 300 lines make 1200.
  for (std::string line; std::getline(lines, line); ++count)
    ASSERT_TRUE(expected.count(line)) << line.substr(0, 40);
  EXPECT_EQ(count, kThreads * kLines);
}

// Errors logged from several threads while collecting all land in the
// collection, each whole (a data race here would lose or tear messages; the
// sanitizer build would also report it).
TEST_F(LoggingTest, ThreadsCollectEveryError) {
  constexpr int kThreads = 4, kErrors = 200;
  CapturedStdout out;
  logging::error_log_clear();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < kErrors; ++i)
        logging::log_error("error " + std::to_string(t) + "/" + std::to_string(i));
    });
  for (auto& thread : threads)
    thread.join();
  std::istringstream lines(logging::error_log_buffer().value_or(""));
  // The messages are all different, so the set reaches 4 * 200 = 800 entries only if no two
  // collapse and none is missing.
  std::set<std::string> collected;
  for (std::string line; std::getline(lines, line);)
    collected.insert(line);
  logging::error_log_disable();
  EXPECT_EQ(collected.size(), static_cast<size_t>(kThreads * kErrors));
  EXPECT_TRUE(collected.count("error 3/199"));
}

} // namespace
