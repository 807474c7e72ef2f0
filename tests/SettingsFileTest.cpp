// The settings file of the tray: the two string members read and written by
// the application object, what a damaged or foreign file reads as (also
// when it is no regular file or too large), and the exact text written.
#include "SettingsFile.h"
#include "Main.h"
#include "Utility/FileSystem.h"
#include "Utility/Logging.h"
#include "support/CapturedStdout.h"
#include "support/TestBed.h"
#include "support/UnwrittenFifo.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <memory>

using namespace quorvin;
using namespace quorvin::test;
namespace fs = ombrix::file_system;
namespace logging = ombrix::logging;

namespace {

// Drives load_app_config and save_app_config of a real Main whose settings path lies in a scratch
// directory. The load helpers set known starting values, run the load under a stdout capture and
// return the logged lines, so a test can tell a value read from the file from one that was kept.
// The outcomes differ by cause: a missing file or member keeps the current value, while a member
// of the wrong type or an unusable file gives off and empty. The save tests compare the file's
// exact text, and the last test converts settings to text and back without a file.
class SettingsFileTest : public testing::Test {
protected:
  SettingsFileTest() {
    // The `.config` directory is not created here. Loading through fs::file_write and saving both
    // work without it, but a test that plants a link, a FIFO or a file by other means has to
    // create it first.
    main_.app_conf_path = dir_ / ".config/quorvin.json";
    // The tests search for debug lines such as the first-run message, so these must reach the
    // console. Timestamps are off because some checks match several whole lines in a row, which a
    // time prefix would break.
    logging::log_debug_to_console = true;
    logging::log_console_timestamp = false;
  }
  // The flag is global and outlives the fixture, so it is switched off again for tests that
  // compare console output exactly.
  ~SettingsFileTest() override { logging::log_debug_to_console = false; }

  // Loads `text` over the starting values; answers the console lines.
  std::string load(const std::string& text, bool use = true, const std::string& path = "/start/icon.png") {
    EXPECT_TRUE(fs::file_write(main_.app_conf_path, text));
    return load_present(use, path);
  }

  // Loads what is at the settings path over the starting values; answers
  // the console lines.
  std::string load_present(bool use = true, const std::string& path = "/start/icon.png") {
    main_.use_custom_tray_icon = use;
    main_.custom_tray_icon_path = path;
    // The capture starts after the file and the starting values are in place, so the returned text
    // holds just what the load itself printed.
    CapturedStdout out;
    main_.load_app_config();
    return out.text();
  }

  ScratchDir dir_;
  Main main_;
};

TEST_F(SettingsFileTest, FirstRunKeepsTheValuesAndWritesNothing) {
  CapturedStdout out;
  main_.load_app_config();
  EXPECT_NE(out.text().find("D: first run mode: config file not found\n"), std::string::npos) << out.text();
  EXPECT_FALSE(main_.use_custom_tray_icon);
  EXPECT_EQ(main_.custom_tray_icon_path, "");
  EXPECT_FALSE(fs::file_or_dir_exists(main_.app_conf_path));
  EXPECT_FALSE(fs::file_or_dir_exists(dir_ / ".config"));
}

TEST_F(SettingsFileTest, OnlyTheStringTrueSwitchesTheIconOn) {
  struct Case {
    std::string text;
    bool use;
    std::string path;
    std::string logged; // a line the load must log ("" for none to check)
  };
  // The comparison is exact: `True` and ` true` leave the icon off, and so does the JSON value
  // true without quotes. A member of the wrong type does not stop the other one from being read.
  const std::vector<Case> cases = {
      {R"({"use_custom_tray_icon": "true", "custom_tray_icon_path": "/i/a.png"})", true, "/i/a.png", ""},
      {R"({"use_custom_tray_icon": "false", "custom_tray_icon_path": ""})", false, "", ""},
      {R"({"use_custom_tray_icon": "True", "custom_tray_icon_path": "/i/a.png"})", false, "/i/a.png", ""},
      {R"({"use_custom_tray_icon": " true", "custom_tray_icon_path": "/i/a.png"})", false, "/i/a.png", ""},
      {R"({"use_custom_tray_icon": true, "custom_tray_icon_path": "/i/a.png"})", false, "/i/a.png",
       "'use_custom_tray_icon' is not a string"},
      {R"({"use_custom_tray_icon": 1, "custom_tray_icon_path": "/i/a.png"})", false, "/i/a.png",
       "'use_custom_tray_icon' is not a string"},
      {R"({"use_custom_tray_icon": null, "custom_tray_icon_path": "/i/a.png"})", false, "/i/a.png",
       "'use_custom_tray_icon' is not a string"},
      {R"({"use_custom_tray_icon": ["true"], "custom_tray_icon_path": "/i/a.png"})", false, "/i/a.png",
       "'use_custom_tray_icon' is not a string"},
      {R"({"use_custom_tray_icon": "true", "custom_tray_icon_path": 7})", true, "",
       "'custom_tray_icon_path' is not a string"},
      {R"({"use_custom_tray_icon": "true", "custom_tray_icon_path": {"a": 1}})", true, "",
       "'custom_tray_icon_path' is not a string"},
      {R"({"use_custom_tray_icon": "true", "custom_tray_icon_path": null})", true, "",
       "'custom_tray_icon_path' is not a string"},
      // Other members are ignored; the last of two equal members counts, as the parser keeps it.
      {R"({"x": 1, "use_custom_tray_icon": "true", "custom_tray_icon_path": "/b"})", true, "/b", ""},
  };
  for (const auto& c : cases) {
    const std::string lines = load(c.text, false, "/start");
    EXPECT_EQ(main_.use_custom_tray_icon, c.use) << c.text;
    EXPECT_EQ(main_.custom_tray_icon_path, c.path) << c.text;
    if (!c.logged.empty()) {
      EXPECT_NE(lines.find(c.logged), std::string::npos) << c.text << "\n" << lines;
    }
    EXPECT_NE(lines.find("App config loaded: '" + main_.app_conf_path + "'"), std::string::npos) << lines;
  }
}

// Whatever the values were before, a member that holds no string reads as
// off or empty, never as the value it had.
TEST_F(SettingsFileTest, AMemberThatHoldsNoStringReadsAsTheDefaultWhateverTheCurrentValue) {
  struct Case {
    std::string use; // the JSON of each member
    std::string path;
    bool expected_use;
    std::string expected_path;
  };
  std::vector<Case> cases;
  for (const char* kind : {"true", "false", "1", "0", "[\"true\"]", "{\"a\": \"true\"}", "null"}) {
    // The three cases per kind put the wrong type in the switch, in the path, then in both. With
    // kind `1` the first text is {"use_custom_tray_icon": 1, "custom_tray_icon_path": "/i/a.png"},
    // which reads as off with the path kept; the inner quotes of the raw strings belong to the
    // JSON.
    cases.push_back({kind, R"("/i/a.png")", false, "/i/a.png"});
    cases.push_back({R"("true")", kind, true, ""});
    cases.push_back({kind, kind, false, ""});
  }
  for (const auto& c : cases) {
    const std::string text =
        R"({"use_custom_tray_icon": )" + c.use + R"(, "custom_tray_icon_path": )" + c.path + "}";
    const std::string lines = load(text, true, "/start/icon.png");
    EXPECT_EQ(main_.use_custom_tray_icon, c.expected_use) << text;
    EXPECT_EQ(main_.custom_tray_icon_path, c.expected_path) << text;
    EXPECT_NE(lines.find("is not a string"), std::string::npos) << text << "\n" << lines;
  }
}

TEST_F(SettingsFileTest, AFileThatIsNoObjectReadsAsOffAndEmpty) {
  for (const std::string& text :
       std::vector<std::string>{"", "{", "[1, 2]", "\"true\"", "42", "null", "{\"use_custom_tray_icon\": }",
                                std::string("\x00\xff", 2)}) {
    // The load starts from an icon that is on with a path set, so off and empty can only come from
    // the load. A missing file differs: it leaves the values alone.
    const std::string lines = load(text);
    EXPECT_FALSE(main_.use_custom_tray_icon) << text;
    EXPECT_EQ(main_.custom_tray_icon_path, "") << text;
    EXPECT_NE(lines.find("E: "), std::string::npos) << text << "\n" << lines;
  }
}

TEST_F(SettingsFileTest, AMissingMemberKeepsItsValueWithAWarning) {
  // Absent is not the same as wrong type: a member that is not in the object leaves the current
  // value, whereas a null or a number there would reset it.
  std::string lines = load(R"({"use_custom_tray_icon": "false"})", true, "/kept.png");
  EXPECT_FALSE(main_.use_custom_tray_icon);
  EXPECT_EQ(main_.custom_tray_icon_path, "/kept.png");
  EXPECT_NE(lines.find("Member not found in JSON object: custom_tray_icon_path"), std::string::npos) << lines;

  lines = load(R"({"custom_tray_icon_path": "/p"})", true, "/kept.png");
  EXPECT_TRUE(main_.use_custom_tray_icon);
  EXPECT_EQ(main_.custom_tray_icon_path, "/p");
  EXPECT_NE(lines.find("Member not found in JSON object: use_custom_tray_icon"), std::string::npos) << lines;
}

// A settings text of exactly `size` bytes that switches the icon on.
std::string settings_of_size(size_t size) {
  const std::string head =
      R"({"use_custom_tray_icon": "true", "custom_tray_icon_path": "/big.png", "pad": ")";
  const std::string tail = "\"}";
  // The padding fills the ignored member `pad` up to the wanted size. `size` must be at least the
  // length of head and tail together, as the subtraction is unsigned and would wrap round to a
  // huge count.
  return head + std::string(size - head.size() - tail.size(), 'x') + tail;
}

// What no settings file can be reads as off and empty with the reader's
// error line, at once: nothing waits for a FIFO's writer or reads a device
// without end.
TEST_F(SettingsFileTest, WhatIsNoRegularFileOfASettingsSizeReadsAsOffAndEmpty) {
  ASSERT_TRUE(fs::dir_create(dir_ / ".config"));
  const std::string& path = main_.app_conf_path;
  struct Case {
    std::string name;
    std::function<void()> make;
    std::string reason;
  };
  // Declared outside the loop so that the object outlives its case: the path is unlinked at the
  // end of the turn, but the checks after the loop still ask whether a reader had to be released.
  std::unique_ptr<UnwrittenFifo> fifo;
  const std::vector<Case> cases = {
      {"FIFO", [&] { fifo = std::make_unique<UnwrittenFifo>(path); }, "Not a regular file"},
      {"link to /dev/zero", [&] { ASSERT_EQ(symlink("/dev/zero", path.c_str()), 0); }, "Not a regular file"},
      {"one byte above the bound", [&] { write_file(path, settings_of_size(kSettingsFileMaxSize + 1)); },
       "Larger than 1048576 bytes"},
  };
  for (const auto& c : cases) {
    c.make();
    // load_present and not load, because load would first write a file to the very path where the
    // case has just planted something.
    const std::string lines = load_present();
    EXPECT_FALSE(main_.use_custom_tray_icon) << c.name;
    EXPECT_EQ(main_.custom_tray_icon_path, "") << c.name;
    EXPECT_NE(lines.find("E: " + c.reason + "\nE: Failed to read file: " + path + "\n"), std::string::npos)
        << c.name << "\n"
        << lines;
    // Clears the path for the next case, since symlink fails on a name that exists. For the link
    // this removes the link itself and not its target.
    ASSERT_EQ(unlink(path.c_str()), 0);
  }
  // Had the FIFO not been created, the check that the load did not wait for a writer would say
  // nothing, so its creation is asserted first.
  ASSERT_TRUE(fifo->made());
  EXPECT_FALSE(fifo->had_to_release()) << "the load waited for the FIFO's writer";
}

TEST_F(SettingsFileTest, AFileAtTheBoundAndALinkToAFileAreRead) {
  // The bound is inclusive: exactly kSettingsFileMaxSize bytes are read, while one byte more is
  // refused in the test above. Starting from off and empty shows that the values came from the
  // file.
  std::string lines = load(settings_of_size(kSettingsFileMaxSize), false, "");
  EXPECT_TRUE(main_.use_custom_tray_icon);
  EXPECT_EQ(main_.custom_tray_icon_path, "/big.png");
  EXPECT_EQ(lines.find("E: "), std::string::npos) << lines;

  const std::string target = dir_ / "kept elsewhere 'a'.json";
  write_file(target, R"({"use_custom_tray_icon": "true", "custom_tray_icon_path": "/linked.png"})");
  ASSERT_EQ(unlink(main_.app_conf_path.c_str()), 0);
  ASSERT_EQ(symlink(target.c_str(), main_.app_conf_path.c_str()), 0);
  lines = load_present(false, "");
  EXPECT_TRUE(main_.use_custom_tray_icon);
  EXPECT_EQ(main_.custom_tray_icon_path, "/linked.png");
  EXPECT_EQ(lines.find("E: "), std::string::npos) << lines;
}

TEST_F(SettingsFileTest, SaveWritesExactlyTwoStringMembersPretty) {
  main_.use_custom_tray_icon = true;
  main_.custom_tray_icon_path = "/home/u/icons/my.png";
  CapturedStdout out;
  main_.save_app_config();
  // The switch is stored as a string, which the loader requires. Spaces around the colon, the
  // order of the members and the missing final newline are all part of the expected text. The
  // second save is shorter, so remains of the first would show.
  EXPECT_EQ(
      read_file(main_.app_conf_path).value_or("?"),
      "{\n  \"use_custom_tray_icon\" : \"true\",\n  \"custom_tray_icon_path\" : \"/home/u/icons/my.png\"\n}");
  EXPECT_NE(out.text().find("App config saved: '" + main_.app_conf_path + "'"), std::string::npos);

  main_.use_custom_tray_icon = false;
  main_.custom_tray_icon_path = "";
  main_.save_app_config();
  EXPECT_EQ(read_file(main_.app_conf_path).value_or("?"),
            "{\n  \"use_custom_tray_icon\" : \"false\",\n  \"custom_tray_icon_path\" : \"\"\n}");
}

TEST_F(SettingsFileTest, HostilePathsComeBackUnchanged) {
  for (const std::string& hostile : hostile_texts()) {
    main_.use_custom_tray_icon = true;
    main_.custom_tray_icon_path = "/icons/" + hostile;
    main_.save_app_config();
    // The values are reset between saving and loading; otherwise a load that kept the current
    // values, as it does for a missing file, would pass unnoticed.
    main_.use_custom_tray_icon = false;
    main_.custom_tray_icon_path = "";
    main_.load_app_config();
    EXPECT_TRUE(main_.use_custom_tray_icon) << hostile;
    EXPECT_EQ(main_.custom_tray_icon_path, "/icons/" + hostile);
  }
}

// The file is replaced, never rewritten in place: a link at the settings
// path is replaced by a file, and its target keeps its text.
TEST_F(SettingsFileTest, SaveReplacesTheFileInsteadOfWritingThroughIt) {
  const std::string target = dir_ / "elsewhere";
  write_file(target, "precious");
  ASSERT_TRUE(fs::dir_create(dir_ / ".config"));
  ASSERT_EQ(symlink(target.c_str(), main_.app_conf_path.c_str()), 0);
  main_.save_app_config();
  EXPECT_EQ(read_file(target).value_or("?"), "precious");
  EXPECT_FALSE(fs::file_get_symlink_target(main_.app_conf_path).has_value());
  EXPECT_EQ(read_file(main_.app_conf_path).value_or("?").substr(0, 1), "{");
}

TEST(SettingsText, RoundTripOfThePureForm) {
  for (const AppSettings& settings :
       {AppSettings{true, "/a b/'c'.png"}, AppSettings{false, ""}, AppSettings{true, "\u00e9\u00e8/\n/x"}}) {
    // The second argument holds default settings, so a switch that is on or a path with text can
    // only have come from the parsed text. The newline and the accented letters have to survive
    // JSON escaping.
    EXPECT_EQ(settings_from_text(settings_to_text(settings), AppSettings{}), settings);
  }
}

} // namespace
