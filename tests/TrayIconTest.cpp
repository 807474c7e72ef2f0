// The tray icon rule: a custom image file is looked up by its name without
// image extensions in its own directory; anything else shows "disks".
#include "TrayIcon.h"
#include "support/TestBed.h"

#include <gtest/gtest.h>

using namespace quorvin;
using namespace quorvin::test;

namespace {

TEST(TrayIcon, NameLosesEveryImageExtensionInOrder) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/home/u/icons/my.png.png", "my"},
      {"tray.jpeg", "tray"},
      {"a.jpg.jpeg", "a"},
      {"icon.gif", "icon.gif"},
      {"x.svg.png", "x"},
      {"dir.png/pic", "pic"},
      {"a.pngb.svg", "ab"},
      {"/p/q/.png", ""},
      {"name with 'quote'.png", "name with 'quote'"},
  };
  for (const auto& [path, name] : cases)
    EXPECT_EQ(custom_icon_name(path), name) << path;
}

TEST(TrayIcon, CustomIconOnlyWhenSwitchedOnAndTheFileExists) {
  ScratchDir dir;
  const std::string file = dir / "my.png.png";
  write_file(file, "not really a png");
  EXPECT_EQ(custom_tray_icon(true, file), (TrayIconChoice{dir.path(), "my"}));
  EXPECT_EQ(custom_tray_icon(false, file), std::nullopt);
  EXPECT_EQ(custom_tray_icon(true, dir / "gone.png"), std::nullopt);
  EXPECT_EQ(custom_tray_icon(true, dir.path()), std::nullopt) << "a directory is no icon file";
  EXPECT_EQ(custom_tray_icon(true, ""), std::nullopt);
  EXPECT_EQ(default_icon_theme_path(), std::string(QUORVIN_DATADIR) + "/quorvin/images");
}

} // namespace
