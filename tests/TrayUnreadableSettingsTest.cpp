// The real tray with something at its settings path that is no settings
// file: it starts as usual, with the settings off and empty and the reader's
// error line, and writes a settings file of its own at Exit.
#include "support/InteractiveChild.h"
#include "support/Panel.h"
#include "support/TestBed.h"
#include "support/TrayProcess.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>

using namespace quorvin::test;

namespace {

constexpr const char* kSettings = "/.config/quorvin.json";

TEST(TrayUnreadableSettingsTest, TheTrayStartsWithTheDefaultsAndAnErrorLine) {
  // Only a private home may hold these; without root the home is the real one.
  QUORVIN_REQUIRE_ROOT();
  QUORVIN_REQUIRE_DISPLAY();
  Panel panel;
  ASSERT_EQ(panel.error(), "");
  struct Case {
    std::string name;
    std::function<int(const std::string& path)> make;
  };
  const std::vector<Case> cases = {
      {"FIFO", [](const std::string& path) { return ::mkfifo(path.c_str(), 0600); }},
      {"link to /dev/zero", [](const std::string& path) { return ::symlink("/dev/zero", path.c_str()); }},
  };
  for (const auto& c : cases) {
    TrayProcess::Options options;
    options.prepare_home = [&](const std::string& home) {
      ASSERT_EQ(::mkdir((home + "/.config").c_str(), 0700), 0);
      ASSERT_EQ(c.make(home + kSettings), 0) << c.name;
    };
    TrayProcess tray(panel, options);
    const bool registered = tray.wait_registered();
    EXPECT_TRUE(registered) << c.name << ": " << tray.start_error() << tray.std_err();
    if (!registered)
      continue;
    const std::string path = tray.program_home() + kSettings;
    EXPECT_NE(tray.std_out().find("E: Not a regular file\nE: Failed to read file: " + path + "\n"),
              std::string::npos)
        << c.name << "\n"
        << tray.std_out();
    EXPECT_NE(tray.std_out().find("App config loaded: '" + path + "'"), std::string::npos) << tray.std_out();
    ASSERT_TRUE(panel.click({"Exit"}));
    EXPECT_TRUE(exited_with(tray.wait_exit(), 0)) << c.name;
    EXPECT_EQ(read_file(tray.home_dir() + kSettings).value_or("(none)"),
              "{\n  \"use_custom_tray_icon\" : \"false\",\n  \"custom_tray_icon_path\" : \"\"\n}")
        << c.name;
  }
}

} // namespace
