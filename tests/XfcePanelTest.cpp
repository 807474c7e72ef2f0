// The bare indicator in a real xfce4-panel: the panel hosts its item, opens
// its menu on a click and its submenu from the keyboard (which, as a hover
// does, rebuilds it), and the screenshots of both land in the test output.
#include "support/XfcePanel.h"
#include "support/TestBed.h"
#include "support/TrayProcess.h"

#include <gtest/gtest.h>

using namespace quorvin::test;

namespace {

TEST(XfcePanelTest, ShowsTheBareIndicatorsMenuAndSubmenu) {
  QUORVIN_REQUIRE_XFCE_PANEL();
  XfcePanel panel;
  ASSERT_EQ(panel.error(), "");
  TrayProcess::Options options;
  options.binary = std::string(QUORVIN_BINARY_DIR) + "/tests/bare_indicator";
  options.args = {"bare-xfce"};
  options.env = panel.environment();
  TrayProcess bare(options);
  ASSERT_TRUE(panel.wait_for_item()) << bare.std_err();

  // Nothing is drawn below the panel until the menu opens there.
  EXPECT_LT(panel.brightness(5, 45, 100, 60).value_or(1), 0.05);
  ASSERT_TRUE(panel.open_menu());
  EXPECT_TRUE(panel.wait_until_lit(5, 45, 100, 60));
  const std::string menu = panel.screenshot("xfce-panel-bare-menu");
  ASSERT_NE(menu, "");
  EXPECT_GT(read_file(menu).value_or("").size(), 1000u);

  ASSERT_TRUE(panel.keys({"Down", "Right"}));
  EXPECT_TRUE(panel.wait_until_lit(125, 45, 90, 60));
  EXPECT_NE(panel.screenshot("xfce-panel-bare-submenu"), "");
  EXPECT_EQ(bare.std_out(), "activated Rows\n");

  ASSERT_TRUE(panel.keys({"Escape", "Escape"}));
  EXPECT_TRUE(panel.wait_until_dark(5, 45, 100, 60));
}

} // namespace
