// The launchers against the real xdg-open, routed to a recording handler
// (a .desktop file in a private XDG_DATA_HOME made the default for folders
// and web links), and against recording doubles for the file managers,
// editors, browsers and terminals, which the machine does not have. The
// launches run in the background, so each test waits (bounded) for the call
// to be recorded. Timers and sleep at the end.
#include "Utility/Launchers.h"
#include "Utility/FileSystem.h"
#include "Utility/Logging.h"
#include "Utility/ProcessHelper.h"
#include "support/BarePath.h"
#include "support/CommandDoubles.h"
#include "support/Observe.h"
#include "support/ProcessScan.h"
#include "support/ScopedTempDir.h"
#include "support/TestBed.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <glib.h>

#include <functional>
#include <memory>

namespace {

using namespace quorvin::test;
namespace sys = ombrix::system;
namespace ph = ombrix::process_helper;

// Each NUL ends a piece, so "a\0\0b\0" gives "a", "" and "b": empty arguments survive, and the
// closing NUL adds no extra piece. Text after the last NUL is kept as a piece too, and empty text
// gives an empty list, which is how a call without arguments reads back.
std::vector<std::string> split_nul(const std::string& text) {
  std::vector<std::string> pieces;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\0', start);
    if (end == std::string::npos)
      end = text.size();
    pieces.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return pieces;
}

// xdg-open's default program for folders and web links: a script that
// writes each call's arguments (NUL-separated) to calls/<n>.
class RecordingHandler {
public:
  // The script names a call after the number of entries already in calls, so the first is 0 and
  // the next 1. It writes to a .tmp name and renames it when complete, so a reader never sees half
  // a call. Two overlapping calls could count the same number, which is why the tests wait for one
  // call before they launch the next.
  RecordingHandler() {
    const std::string handler = dir_ / "handler.sh";
    // The path is pasted into the script's text as shell source, so it has to be quoted here.
    const std::string calls = ombrix::file_system::shell_quote(dir_ / "calls");
    write_file(handler, "#!/bin/bash\nn=$(ls " + calls + " | wc -l)\n" +
                            "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > " + calls + "/$n.tmp\n" +
                            "mv " + calls + "/$n.tmp " + calls + "/$n\n");
    ::chmod(handler.c_str(), 0755);
    // The calls folder must exist before the first launch, because the script only counts and
    // writes inside it.
    g_mkdir_with_parents((dir_ / "calls").c_str(), 0755);
    g_mkdir_with_parents((dir_ / "data/applications").c_str(), 0755);
    g_mkdir_with_parents((dir_ / "config").c_str(), 0755);
    // The two MimeType entries match the two types registered below. %u stands for a single file
    // or link, so the script should be handed exactly one argument.
    write_file(dir_ / "data/applications/quorvin-recorder.desktop",
               "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" + handler +
                   " %u\nMimeType=inode/directory;x-scheme-handler/https;\n");
    // These have to be in place before xdg-mime runs: it stores the default under the config
    // folder, and without the override it would change the settings of the user running the tests.
    env_.push_back(std::make_unique<ScopedEnv>("XDG_DATA_HOME", dir_ / "data"));
    env_.push_back(std::make_unique<ScopedEnv>("XDG_CONFIG_HOME", dir_ / "config"));
    // With no desktop named, xdg-open is not steered by this variable to a desktop's own opener,
    // which could bypass the registered handler.
    env_.push_back(std::make_unique<ScopedEnv>("XDG_CURRENT_DESKTOP", std::nullopt));
    for (const char* type : {"inode/directory", "x-scheme-handler/https"})
      run({"xdg-mime", "default", "quorvin-recorder.desktop", type});
  }
  // The arguments of each call so far.
  std::vector<std::vector<std::string>> calls() const {
    // Reads 0, 1, 2 and so on until a number is missing, so the index in the result is the order
    // of the calls. A call still under its .tmp name is not counted.
    std::vector<std::vector<std::string>> result;
    for (int n = 0;; ++n) {
      auto argv = read_file(dir_ / ("calls/" + std::to_string(n)));
      if (!argv)
        break;
      result.push_back(split_nul(*argv));
    }
    return result;
  }
  // True as soon as at least this many calls are there. Extra calls pass as well, so a test that
  // needs an exact number compares the size itself.
  bool wait_for_calls(size_t count) const {
    return eventually([&] { return calls().size() >= count; });
  }

private:
  // Members are destroyed in reverse order, so the environment overrides go before the folder they
  // point to.
  ScratchDir dir_{"quorvin-xdg"};
  std::vector<std::unique_ptr<ScopedEnv>> env_;
};

// media_ supplies the paths that are opened, while temp_ is where tests look for things that must
// not appear, such as a script or the file X. bare_path_ stays null unless a test calls
// use_bare_path(); the tests that need the real xdg-open leave it so.
class LaunchersTest : public testing::Test {
protected:
  // PATH holds the doubles and only the tools they and `which` need: none
  // of the launched programs is present unless a double stands for it.
  void use_bare_path() {
    // Kept in the fixture so that it outlasts the CommandDoubles, which are locals of the test
    // body.
    bare_path_ = std::make_unique<BarePath>(std::vector<std::string>{"which", "cat", "bash"});
  }
  bool wait_for_calls(const CommandDoubles& doubles, const std::string& name, size_t count) {
    return eventually([&] { return doubles.calls(name).size() >= count; });
  }
  // The launches that did not happen would have happened by now.
  void settle() { g_usleep(300000); }

  ScopedTempDir temp_{"quorvin-launch"};
  ScratchDir media_{"quorvin-media"};
  std::unique_ptr<BarePath> bare_path_;
};

TEST_F(LaunchersTest, XdgOpenReachesTheDefaultHandlerWithOneArgument) {
  QUORVIN_REQUIRE_COMMAND("xdg-open");
  QUORVIN_REQUIRE_DISPLAY();
  RecordingHandler handler;
  std::vector<std::string> expected;
  // The names cover a single quote, blanks, both forms of command substitution, double quotes,
  // markup, an entity, UTF-8 and a backslash. Any layer that parses the path again instead of
  // passing it on would change at least one of them.
  for (const std::string& name : {std::string("o'brien"), std::string("a b  $(touch X) `x` \"q\" <b>m &amp;"),
                                  std::string("\xc3\xa9t\xc3\xa9 back\\slash")}) {
    const std::string folder = media_ / name;
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    EXPECT_TRUE(sys::xdg_open(folder));
    expected.push_back(folder);
    // Waiting inside the loop keeps the recorded order equal to the launch order, which the
    // comparison by index below relies on.
    ASSERT_TRUE(handler.wait_for_calls(expected.size())) << folder;
  }
  EXPECT_TRUE(sys::xdg_open("https://example.org/it's?a=1&b=$(x)"));
  expected.push_back("https://example.org/it's?a=1&b=$(x)");
  ASSERT_TRUE(handler.wait_for_calls(expected.size()));
  const auto calls = handler.calls();
  // The waits accept surplus calls; this line is what catches a launch that was delivered twice.
  ASSERT_EQ(calls.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i)
    EXPECT_EQ(calls[i], std::vector<std::string>{expected[i]});
  // A shell that expanded $(touch X) with this folder as its working directory would have left the
  // file here.
  EXPECT_FALSE(g_file_test((temp_ / "X").c_str(), G_FILE_TEST_EXISTS));
}

TEST_F(LaunchersTest, XdgFirstStartsOnlyXdgOpen) {
  QUORVIN_REQUIRE_COMMAND("xdg-open");
  QUORVIN_REQUIRE_DISPLAY();
  RecordingHandler handler;
  CommandDoubles doubles;
  doubles.add("nemo");
  doubles.activate();
  const std::string folder = media_ / "o'brien";
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  EXPECT_TRUE(sys::exo_open_folder(folder, true));
  ASSERT_TRUE(handler.wait_for_calls(1));
  EXPECT_EQ(handler.calls()[0], std::vector<std::string>{folder});
  // That nemo was not called cannot be waited for, so the test gives a stray launch time to show
  // up before it looks.
  settle();
  EXPECT_TRUE(doubles.calls("nemo").empty());
}

TEST_F(LaunchersTest, WithoutXdgFirstXdgOpenIsTheLastResort) {
  QUORVIN_REQUIRE_COMMAND("xdg-open");
  QUORVIN_REQUIRE_DISPLAY();
  RecordingHandler handler;
  // PATH is not reduced in this test, so it depends on the machine having none of the file
  // managers that come before xdg-open.
  const std::string folder = media_ / "no manager 'here'";
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  EXPECT_TRUE(sys::exo_open_folder(folder, false));
  ASSERT_TRUE(handler.wait_for_calls(1));
  EXPECT_EQ(handler.calls()[0], std::vector<std::string>{folder});
}

// Which program a folder goes to, for each set of programs present.
TEST_F(LaunchersTest, FileManagerOrder) {
  use_bare_path();
  struct Case {
    std::vector<std::string> present;
    bool xdg_first;
    std::string started; // "" when nothing may start
  };
  // Together the rows fix the order nemo, nautilus, thunar, pantheon-files, marlin, xdg-open: each
  // winner is dropped from a later row to reveal the next. xdg_first moves xdg-open to the front,
  // but when it is absent the usual order applies, as in the third row. Rows with xdg-open listed
  // last show that it loses even to marlin.
  const std::vector<Case> cases = {
      {{"xdg-open", "nemo"}, true, "xdg-open"},
      {{"xdg-open", "nemo"}, false, "nemo"},
      {{"nemo", "nautilus", "thunar", "pantheon-files", "marlin"}, true, "nemo"},
      {{"nautilus", "thunar", "pantheon-files", "marlin"}, false, "nautilus"},
      {{"thunar", "pantheon-files", "marlin", "xdg-open"}, false, "thunar"},
      {{"pantheon-files", "marlin"}, false, "pantheon-files"},
      {{"marlin", "xdg-open"}, false, "marlin"},
      {{"xdg-open"}, false, "xdg-open"},
      {{}, false, ""},
      {{}, true, ""},
  };
  // The folder is never created. The doubles only record the path they are given, so the text
  // alone matters.
  const std::string folder = media_ / "it's a \"folder\" $(touch X)";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.started + (c.xdg_first ? " xdg first" : ""));
    CommandDoubles doubles;
    for (const std::string& program : c.present)
      doubles.add(program);
    doubles.activate();
    // The result must be false exactly when no program is available, which is the case in the last
    // two rows.
    EXPECT_EQ(sys::exo_open_folder(folder, c.xdg_first), !c.started.empty());
    if (!c.started.empty()) {
      ASSERT_TRUE(wait_for_calls(doubles, c.started, 1));
      EXPECT_EQ(doubles.calls(c.started)[0].argv, std::vector<std::string>{folder});
    }
    settle();
    // Every other program present must have stayed idle, so a launcher that tried several in turn
    // would fail here.
    for (const std::string& program : c.present)
      if (program != c.started) {
        EXPECT_TRUE(doubles.calls(program).empty()) << program;
      }
  }
  EXPECT_FALSE(g_file_test((temp_ / "X").c_str(), G_FILE_TEST_EXISTS));
}

TEST_F(LaunchersTest, WithoutXdgOpenNothingStarts) {
  use_bare_path();
  const auto before = ombrix::process_helper::temp_dir;
  EXPECT_FALSE(sys::xdg_open(media_ / "x"));
  EXPECT_FALSE(sys::exo_open_textfile(media_ / "x.txt"));
  EXPECT_FALSE(sys::exo_open_url("https://example.org"));
  EXPECT_TRUE(ombrix::file_system::dir_list_names(temp_.path()).empty()) << "no script was even written";
}

TEST_F(LaunchersTest, EditorsAndBrowsersInOrder) {
  use_bare_path();
  const std::string file = media_ / "notes 'draft'.txt";
  const std::string url = "https://example.org/?q='x'&r=$(y)";
  {
    // Each block builds its own set of doubles, because the choice depends on which programs are
    // present. Here exo-open wins over both the editor and the browser.
    CommandDoubles doubles;
    doubles.add("exo-open");
    doubles.add("gedit");
    doubles.add("firefox");
    doubles.activate();
    // One after the other: the double numbers its calls as they come.
    EXPECT_TRUE(sys::exo_open_textfile(file));
    ASSERT_TRUE(wait_for_calls(doubles, "exo-open", 1));
    EXPECT_TRUE(sys::exo_open_url(url));
    ASSERT_TRUE(wait_for_calls(doubles, "exo-open", 2));
    settle();
    const auto calls = doubles.calls("exo-open");
    EXPECT_EQ(calls[0].argv, std::vector<std::string>{file});
    EXPECT_EQ(calls[1].argv, std::vector<std::string>{url});
    EXPECT_TRUE(doubles.calls("gedit").empty());
    EXPECT_TRUE(doubles.calls("firefox").empty());
  }
  {
    CommandDoubles doubles;
    doubles.add("gedit");
    doubles.add("chromium-browser");
    doubles.activate();
    EXPECT_TRUE(sys::exo_open_textfile(file));
    EXPECT_TRUE(sys::exo_open_url(url));
    // The two launches go to different doubles, each with its own list of calls, so they may
    // overlap and need no wait in between.
    ASSERT_TRUE(wait_for_calls(doubles, "gedit", 1));
    ASSERT_TRUE(wait_for_calls(doubles, "chromium-browser", 1));
    // gedit is given an option before the file, while exo-open and the browsers get the bare file
    // or link.
    EXPECT_EQ(doubles.calls("gedit")[0].argv, (std::vector<std::string>{"--new-document", file}));
    EXPECT_EQ(doubles.calls("chromium-browser")[0].argv, std::vector<std::string>{url});
  }
  {
    CommandDoubles doubles;
    doubles.add("firefox");
    doubles.add("chromium-browser");
    doubles.activate();
    EXPECT_TRUE(sys::exo_open_url(url));
    ASSERT_TRUE(wait_for_calls(doubles, "firefox", 1));
    settle();
    EXPECT_TRUE(doubles.calls("chromium-browser").empty());
  }
}

TEST_F(LaunchersTest, TerminalWindow) {
  use_bare_path();
  const std::string dir = media_ / "work 'dir'";
  const std::string script = media_ / "run me $(x).sh";
  // The terminal receives this whole text as the single word after -e. Single quotes keep the
  // blanks and $(x) in the script's path literal, and the closing read holds the window open until
  // ENTER is pressed. The line feed after the closing quote is part of the expected text.
  const std::string run_line = "'" + ombrix::file_system::escape_single_quote(script) +
                               "'\n; echo Press ENTER to exit... ; read dummy;";
  struct Case {
    std::vector<std::string> present;
    std::string asked;
    std::string working_dir;
    std::string started;
    std::vector<std::string> argv;
  };
  // An unknown terminal falls back to whichever known one is present, and an empty working
  // directory drops the option altogether. A terminal that is present but not one of the two known
  // ones, like my-term, is preferred over gnome-terminal yet started without arguments. In the
  // last row both known ones are present and the one asked for wins.
  const std::vector<Case> cases = {
      {{"gnome-terminal"},
       "no-such-terminal",
       dir,
       "gnome-terminal",
       {"--working-directory=" + dir, "-e", run_line}},
      {{"gnome-terminal"}, "no-such-terminal", "", "gnome-terminal", {"-e", run_line}},
      {{"xfce4-terminal"},
       "no-such-terminal",
       dir,
       "xfce4-terminal",
       {"--working-directory=" + dir, "-e", run_line}},
      {{"my-term", "gnome-terminal"}, "my-term", dir, "my-term", {}},
      {{"gnome-terminal", "xfce4-terminal"},
       "xfce4-terminal",
       dir,
       "xfce4-terminal",
       {"--working-directory=" + dir, "-e", run_line}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.started + " for " + c.asked);
    CommandDoubles doubles;
    for (const std::string& program : c.present)
      doubles.add(program, {"", "", 0, false, ""});
    doubles.activate();
    // The return value is not looked at; the recorded call is the evidence that the window was
    // started.
    sys::open_terminal_window(c.asked, c.working_dir, script, false);
    ASSERT_TRUE(wait_for_calls(doubles, c.started, 1));
    EXPECT_EQ(doubles.calls(c.started)[0].argv, c.argv);
  }
}

TEST_F(LaunchersTest, TerminalWindowAsAdminGoesThroughPkexec) {
  use_bare_path();
  // Fixed values make the expected arguments predictable. pkexec starts programs with a reduced
  // environment, so both variables have to travel as arguments of env.
  ScopedEnv display("DISPLAY", ":42");
  ScopedEnv xauthority("XAUTHORITY", "/tmp/it's auth");
  CommandDoubles doubles;
  doubles.add("pkexec", {"", "", 0, false, ""});
  doubles.add("gnome-terminal");
  doubles.activate();
  // With no working directory and no script, the terminal's name is the last argument.
  sys::open_terminal_window("gnome-terminal", "", "", true);
  ASSERT_TRUE(wait_for_calls(doubles, "pkexec", 1));
  EXPECT_EQ(doubles.calls("pkexec")[0].argv,
            (std::vector<std::string>{"env", "DISPLAY=:42", "XAUTHORITY=/tmp/it's auth", "gnome-terminal"}));
  // The pkexec double records its arguments without running them, so a call here could only come
  // from a launch that went around pkexec.
  EXPECT_TRUE(doubles.calls("gnome-terminal").empty());
}

// Every argument reaches pkexec as one word of its argument vector, after
// the session's DISPLAY and XAUTHORITY (empty when unset), and no script is
// written for it.
TEST_F(LaunchersTest, AdminLaunchHandsEachArgumentOverAsItIs) {
  use_bare_path();
  CommandDoubles doubles;
  doubles.add("pkexec", {"", "", 0, false, ""});
  doubles.activate();
  struct Environment {
    std::optional<std::string> display;
    std::optional<std::string> xauthority;
  };
  const std::string hostile_auth = "/tmp/it's $(auth) \"x\"\n";
  // The second entry unsets both variables. The expected words are then "DISPLAY=" and
  // "XAUTHORITY=", present but empty, so the program's name stays in the same position.
  const std::vector<Environment> environments = {{":42", hostile_auth}, {std::nullopt, std::nullopt}};
  // Grows over both environments and is never cleared, because the doubles are shared too: its
  // size is always the total number of calls to wait for.
  std::vector<std::vector<std::string>> expected;
  for (const Environment& environment : environments) {
    ScopedEnv display("DISPLAY", environment.display);
    ScopedEnv xauthority("XAUTHORITY", environment.xauthority);
    for (const std::string& text : hostile_texts()) {
      SCOPED_TRACE(text);
      // The text is passed once alone and once inside a path, so both a whole word and a part of
      // one are checked.
      ASSERT_TRUE(sys::launch_as_admin({"analyser", text, "/media/" + text}));
      expected.push_back({"env", "DISPLAY=" + environment.display.value_or(""),
                          "XAUTHORITY=" + environment.xauthority.value_or(""), "analyser", text,
                          "/media/" + text});
      ASSERT_TRUE(wait_for_calls(doubles, "pkexec", expected.size()));
    }
  }
  // Comparing the complete lists checks order, content and number of calls at once.
  std::vector<std::vector<std::string>> seen;
  for (const RecordedCall& call : doubles.calls("pkexec"))
    seen.push_back(call.argv);
  EXPECT_EQ(seen, expected);
  std::vector<std::string> written;
  walk_files(temp_.path(), [&](const std::string& path) { written.push_back(path); });
  // Compared with an empty list rather than tested for emptiness, so that a failure prints the
  // paths found.
  EXPECT_EQ(written, std::vector<std::string>{});
}

TEST_F(LaunchersTest, AdminLaunchReturnsWhileTheProgramRuns) {
  ScratchDir gate{"quorvin-gate"};
  // The double keeps running for as long as this file exists, so the test decides when the program
  // ends.
  write_file(gate / "hold", "");
  CommandDoubles doubles;
  doubles.add("pkexec", {.record_input = false, .hold_while = gate / "hold"});
  doubles.activate();
  ASSERT_TRUE(sys::launch_as_admin({"analyser", "/media/it's"}));
  // The launch has already returned here while the program is still held; a launcher that waited
  // for its end would never have got this far.
  ASSERT_TRUE(wait_for_calls(doubles, "pkexec", 1));
  const std::vector<int> running = doubles.running("pkexec");
  ASSERT_EQ(running.size(), 1u) << "the program is still held";

  ::unlink((gate / "hold").c_str());
  // Gone, not left behind as our zombie.
  EXPECT_TRUE(eventually([&] { return process_state(running[0]) == 0; }));
  // waitpid gives -1 when the process has no children at all. It would give 0 for a child still
  // running and a process number for one that ended without being collected.
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
}

TEST_F(LaunchersTest, AdminLaunchWithoutPkexecSaysWhy) {
  use_bare_path();
  // Starts as true so that a false afterwards can only come from the launch.
  bool started = true;
  const std::string console = stdout_of([&] { started = sys::launch_as_admin({"analyser", "/media/x"}); });
  EXPECT_FALSE(started);
  EXPECT_NE(console.find("pkexec"), std::string::npos) << console;
}

TEST(LauncherTimersTest, StoppedTimersKeepTheirReading) {
  auto timer = sys::timer_start();
  sys::sleep_ms(30);
  // The second argument stops the timer, so the readings further down can be compared with this
  // one exactly.
  const uint64_t elapsed = sys::timer_elapsed(timer.get(), true);
  EXPECT_GE(elapsed, 30u) << "a sleep is never shorter than asked";
  // If the timer were still running, this pause would raise the next reading by at least 20.
  sys::sleep_ms(20);
  EXPECT_EQ(sys::timer_elapsed(timer.get()), elapsed);
  const std::string text = sys::timer_elapsed_string(timer.get());
  // Parsing stops at the blank, and rebuilding the text from the number proves that it holds whole
  // milliseconds and nothing else. A reading of 30.7 ms gives elapsed 30 and the text "31 ms",
  // hence the two values allowed below.
  const uint64_t rounded = std::strtoull(text.c_str(), nullptr, 10);
  EXPECT_EQ(text, std::to_string(rounded) + " ms");
  EXPECT_TRUE(rounded == elapsed || rounded == elapsed + 1) << "rounded, not cut: " << text;

  const std::string out = stdout_of([&] { sys::timer_elapsed_print(timer.get()); });
  ASSERT_EQ(out.substr(out.size() - 2), "\n\n") << "the text's own line feed, then the logger's";
  gchar* end = nullptr;
  // The printed line is the seconds, a blank, then the microseconds within the current second. For
  // example, 0.030412 and 30412 both lead back to an elapsed value of 30. end points into out, so
  // out must stay unchanged while it is in use.
  const double seconds = g_ascii_strtod(out.c_str(), &end);
  EXPECT_EQ(static_cast<uint64_t>(seconds * 1000), elapsed);
  ASSERT_EQ(*end, ' ');
  const unsigned long micros = std::strtoul(end + 1, nullptr, 10);
  EXPECT_LT(micros, 1000000u);
  // The microseconds start again at each full second, so they are compared with the remainder: an
  // elapsed value of 1030 would go with 30 here.
  EXPECT_EQ(micros / 1000, elapsed % 1000);
}

TEST(LauncherTimersTest, NoTimerAndNoSleep) {
  EXPECT_EQ(sys::timer_elapsed(nullptr), 0u);
  EXPECT_EQ(sys::timer_elapsed_string(nullptr), "");
  // There is no result to compare; the call only has to return without touching the missing timer.
  sys::timer_elapsed_print(nullptr);
  sys::sleep_ms(0);
  // A negative time must count as no wait. Converted to an unsigned number it would become an
  // enormous one, and the test would hang.
  sys::sleep_ms(-5);
}

} // namespace
