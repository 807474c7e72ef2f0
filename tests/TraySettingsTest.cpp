// The real tray program seen from a panel of the tests' own: Exit over D-Bus
// (status, lock file, settings file), a second start taking over, the tray
// icon chosen by the settings file, and the stop at a missing command.
#include "TrayIcon.h"
#include "support/ExitWatcher.h"
#include "support/InteractiveChild.h"
#include "support/Panel.h"
#include "support/PrivateDisplay.h"
#include "support/TestBed.h"
#include "support/TrayProcess.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

using namespace quorvin;
using namespace quorvin::test;

namespace {

// The tests start the tray as a process of its own, drive it through the fixture's panel, and
// judge it by its exit status, its standard output and the files it leaves. Where the tray is
// expected to register, a test waits for that before it clicks, and reads the saved files only
// once the exit is seen. The text built here is the exact form expected after Exit, and it also
// serves as input prepared before a start, so both directions share one format. The path goes in
// without escaping, so it must hold no double quote or backslash.
std::string settings_text(bool use, const std::string& path) {
  return std::string("{\n  \"use_custom_tray_icon\" : \"") + (use ? "true" : "false") +
         "\",\n  \"custom_tray_icon_path\" : \"" + path + "\"\n}";
}

class TraySettingsTest : public testing::Test {
protected:
  void SetUp() override {
    QUORVIN_REQUIRE_DISPLAY();
    // A fatal failure in SetUp keeps googletest from running the test body, so no tray is started
    // against a panel that did not come up.
    ASSERT_EQ(panel_.error(), "");
  }
  // home_dir() is where the test reads the files; commands run beside the program use
  // program_home() for the same directory.
  std::string settings_path(const TrayProcess& tray) const {
    return tray.home_dir() + "/.config/quorvin.json";
  }
  std::string lock_path(const TrayProcess& tray) const { return tray.lock_dir() + "/quorvin/lock"; }

  Panel panel_;
};

TEST_F(TraySettingsTest, ExitEndsWithZeroRemovesTheLockAndSavesTheSettings) {
  TrayProcess tray(panel_);
  ASSERT_TRUE(tray.wait_registered()) << tray.start_error() << tray.std_err();
  EXPECT_TRUE(read_file(lock_path(tray)).has_value()) << "the lock is held while the tray runs";
  EXPECT_NE(tray.std_out().find("first run mode: config file not found"), std::string::npos)
      << tray.std_out();
  // Checked before the click, so that the file found at the end can only come from Exit.
  EXPECT_FALSE(read_file(settings_path(tray)).has_value()) << "nothing is written before Exit";

  ASSERT_TRUE(panel_.click({"Exit"}));
  EXPECT_TRUE(exited_with(tray.wait_exit(), 0)) << tray.std_err();
  EXPECT_FALSE(read_file(lock_path(tray)).has_value());
  EXPECT_EQ(read_file(settings_path(tray)).value_or("(none)"), settings_text(false, ""));
}

TEST_F(TraySettingsTest, ExitEndsTheTrayWhileTheSettingsWindowIsOpen) {
  TrayProcess tray(panel_);
  ASSERT_TRUE(tray.wait_registered()) << tray.start_error() << tray.std_err();
  ASSERT_TRUE(panel_.click({"Settings"}));
  // The window finishes its setup after the click has returned, so its log line is polled for at
  // most 50 times 100 ms, five seconds. A timeout just leaves the loop, and the check below
  // reports it.
  for (int i = 0;
       i < 50 && tray.std_out().find("SettingsWindow(): init_delayed(): exit") == std::string::npos; ++i)
    g_usleep(100 * 1000);
  EXPECT_NE(tray.std_out().find("SettingsWindow(): init_delayed(): exit"), std::string::npos)
      << tray.std_out();
  ASSERT_TRUE(panel_.click({"Exit"}));
  EXPECT_TRUE(exited_with(tray.wait_exit(), 0)) << tray.std_err();
  EXPECT_FALSE(read_file(lock_path(tray)).has_value());
}

TEST_F(TraySettingsTest, SettingsReadAtStartAreWrittenBackAtExit) {
  ScratchDir icons;
  // Spaces, single quotes and $(x) have to survive unchanged. The name has no double quote or
  // backslash, so it can stand in the JSON text as it is.
  write_file(icons / "hostile 'a'$(x).png", "image");
  TrayProcess::Options options;
  // This one-line form with a foreign key differs from the saved layout, so the comparison at the
  // end proves that the file was rewritten with just the two known settings.
  options.home_files["/.config/quorvin.json"] =
      R"({"other": 1, "use_custom_tray_icon": "true", "custom_tray_icon_path": ")" +
      icons / "hostile 'a'$(x).png" + "\"}";
  TrayProcess tray(panel_, options);
  ASSERT_TRUE(tray.wait_registered()) << tray.start_error() << tray.std_err();
  ASSERT_TRUE(panel_.click({"Exit"}));
  EXPECT_TRUE(exited_with(tray.wait_exit(), 0));
  EXPECT_EQ(read_file(settings_path(tray)).value_or("(none)"),
            settings_text(true, icons / "hostile 'a'$(x).png"));
}

TEST_F(TraySettingsTest, TheIconComesFromTheSettings) {
  ScratchDir icons;
  struct Case {
    std::string file; // "" for the option switched off
    bool use;
    std::string icon_name;
    std::string theme_path;
  };
  // A doubled image ending goes completely, so a.jpg.jpeg gives the name a, while icon.gif keeps
  // its ending. The last two rows fall back to the default icon: one has its file but the option
  // off, the other has the option on but no file.
  const std::vector<Case> cases = {
      {"my.png.png", true, "my", icons.path()},
      {"a.jpg.jpeg", true, "a", icons.path()},
      {"icon.gif", true, "icon.gif", icons.path()},
      {"off.png", false, "disks", default_icon_theme_path()},
      {"missing.png", true, "disks", default_icon_theme_path()},
  };
  for (const auto& c : cases) {
    if (c.file != "missing.png")
      write_file(icons / c.file, "image");
    TrayProcess::Options options;
    options.home_files["/.config/quorvin.json"] = settings_text(c.use, icons / c.file);
    TrayProcess tray(panel_, options);
    ASSERT_TRUE(tray.wait_registered()) << tray.start_error() << tray.std_err();
    // The properties are waited for, not read once, so a value that reaches the panel after the
    // registration still counts.
    EXPECT_TRUE(panel_.wait_for_properties([&](const ItemProperties& p) {
      return p.icon_name == c.icon_name && p.icon_theme_path == c.theme_path;
    })) << c.file
        << ": " << panel_.properties().icon_name << " in " << panel_.properties().icon_theme_path;
    const ItemProperties props = panel_.properties();
    EXPECT_EQ(props.id, "quorvin");
    EXPECT_EQ(props.category, "ApplicationStatus");
    EXPECT_EQ(props.status, "Active");
    // Each tray is ended before the next case starts, because all cases share the one panel.
    ASSERT_TRUE(panel_.click({"Exit"}));
    EXPECT_TRUE(exited_with(tray.wait_exit(), 0)) << c.file;
  }
}

// The second start runs in the first one's namespace, so both meet at the
// same lock file: the first is ended from outside and saves nothing.
TEST_F(TraySettingsTest, ASecondStartEndsTheFirstAndTakesTheLock) {
  QUORVIN_REQUIRE_ROOT();
  TrayProcess first(panel_);
  ASSERT_TRUE(first.wait_registered()) << first.start_error() << first.std_err();
  const std::string first_lock = read_file(lock_path(first)).value_or("");
  // The lock starts with the owner's process id, ended by a semicolon: "4711;..." gives "4711". A
  // missing lock file gives an empty string and fails here.
  EXPECT_EQ(first_lock.substr(0, first_lock.find(';')), std::to_string(first.pid()));

  std::string second_out;
  const std::string binary = TrayProcess::quorvin_binary();
  // With sh -c the argument after the script becomes $0, here the binary. The script starts it in
  // the background, waits up to 600 times 0.1 s until the lock names its process id, prints the
  // owner found and then ends the second instance.
  const std::string script =
      "\"$0\" > \"$HOME/second.log\" 2>&1 & pid=$!; for i in $(seq 600); do "
      "[ \"$(cut -d';' -f1 /run/lock/quorvin/lock 2>/dev/null)\" = \"$pid\" ] && break; "
      "sleep 0.1; done; cut -d';' -f1 /run/lock/quorvin/lock; kill $pid; wait $pid";
  first.run_inside({"env", "HOME=" + first.program_home(), "sh", "-c", script, binary}, &second_out);
  const auto status = first.wait_exit(kEndWait);
  ASSERT_TRUE(status.has_value()) << "the first instance still runs";
  // Death by a signal shows that the first instance did not go through Exit, which is why no
  // settings file may exist below.
  EXPECT_TRUE(WIFSIGNALED(*status));
  EXPECT_NE(second_out, "");
  EXPECT_NE(second_out.substr(0, second_out.find('\n')), std::to_string(first.pid()))
      << second_out << read_file(first.home_dir() + "/second.log").value_or("");
  EXPECT_EQ(read_file(first.home_dir() + "/second.log").value_or("").find("Another instance"),
            std::string::npos);
  EXPECT_FALSE(read_file(settings_path(first)).has_value()) << "an instance ended from outside saves nothing";
}

// A PATH with every required command but fuser: the box lists exactly that
// one, and once it is closed the program ends with 0, never having taken the lock.
TEST_F(TraySettingsTest, AMissingCommandShowsTheBoxAndEndsWithZero) {
  QUORVIN_REQUIRE_COMMAND("xdotool");
  QUORVIN_REQUIRE_COMMAND("Xvfb");
  ScratchDir bin;
  for (const char* tool : {"which", "rsync", "df", "mount", "umount", "crontab", "cp", "rm", "touch", "ln",
                           "sync", "sh", "bash", "lsblk", "dirname", "mkdir", "cat"}) {
    // GLib returns an allocated path, or null for a tool this system lacks; such a tool just gets
    // no link.
    gchar* path = g_find_program_in_path(tool);
    if (path != nullptr) {
      symlink(path, (bin / tool).c_str());
      g_free(path);
    }
  }
  // The box is clicked where it is drawn: on a screen of its own, no other
  // test's window can lie over it.
  PrivateDisplay display;
  ASSERT_EQ(display.error(), "");
  TrayProcess::Options options;
  options.env["PATH"] = bin.path();
  options.env["DISPLAY"] = display.name();
  TrayProcess tray(panel_, options);
  // Only the start is checked, since waiting for a registration would be in vain here.
  ASSERT_TRUE(tray.started()) << tray.start_error();
  const std::string list = "Commands listed below are not available on this system:\n\n * fuser\n\n"
                           "Please install required packages and try running Quorvin again";
  for (int i = 0; i < 100 && tray.std_out().find(list) == std::string::npos; ++i)
    g_usleep(100 * 1000);
  EXPECT_NE(tray.std_out().find(list), std::string::npos) << tray.std_out();
  std::string window;
  for (int i = 0; i < 100 && window.empty(); ++i) {
    if (display.run({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(tray.pid()), "--name",
                     "Missing Dependencies"},
                    &window) != 0) {
      // Output of a failed search is dropped, because any text left in window would end the loop
      // as if the box had been found.
      window.clear();
      g_usleep(100 * 1000);
    }
  }
  // xdotool prints one window id per line; the first one is used.
  window = window.substr(0, window.find('\n'));
  ASSERT_FALSE(window.empty());
  // The box's one button sits at its lower right corner: click it as a user
  // would (there is no window manager to give the box the keyboard).
  std::string geometry;
  display.run({"xdotool", "getwindowgeometry", "--shell", window}, &geometry);
  // Reads one KEY=number line: from "WIDTH=420" and a line break it takes 420, as stoi stops at
  // the break. A key that is not there gives 0.
  auto value = [&](const std::string& key) {
    const size_t at = geometry.find(key + "=");
    return at == std::string::npos ? 0 : std::stoi(geometry.substr(at + key.size() + 1));
  };
  display.run({"import", "-window", "root", output_dir() + "/missing-dependencies-box.png"});
  // The position counts from the window's own corner: a box of 420 by 150 is clicked at 370, 124.
  display.run({"xdotool", "mousemove", "--window", window, std::to_string(value("WIDTH") - 50),
               std::to_string(value("HEIGHT") - 26), "click", "1"});
  const auto status = tray.wait_exit();
  // A tray that is still running is stopped before the checks, so a failed click leaves no process
  // behind.
  if (!status)
    tray.stop();
  EXPECT_TRUE(exited_with(status, 0));
  EXPECT_FALSE(read_file(lock_path(tray)).has_value());
  EXPECT_FALSE(panel_.current().has_value()) << "the tray never registered";
}

} // namespace
