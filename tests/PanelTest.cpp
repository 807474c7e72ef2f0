// The tests' own panel against a bare ayatana indicator (tests/programs/
// bare_indicator): registration with the watcher, the item's properties, the
// menu read over dbusmenu with its separators, icons and submenu rows, the
// rebuild on activation that a panel's AboutToShow sets off, clicks, and the
// private bus that keeps parallel panels apart.
#include "support/Panel.h"
#include "support/InteractiveChild.h"
#include "support/TestBed.h"
#include "support/TrayProcess.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <set>

using namespace quorvin::test;

namespace {

// The path comes from the QUORVIN_BINARY_DIR macro, so the build has to define it and place
// bare_indicator in the tests directory below it.
const std::string kBareIndicator = std::string(QUORVIN_BINARY_DIR) + "/tests/bare_indicator";

// The id is the program's only argument and comes back as the item's id and title, so a test with
// several items can tell them apart.
TrayProcess::Options bare(const std::string& id) {
  TrayProcess::Options options;
  options.binary = kBareIndicator;
  options.args = {id};
  return options;
}

class PanelTest : public ::testing::Test {
protected:
  // Display and dbus-daemon are checked before the panel is built, since it needs them. A panel
  // that could not start leaves its reason in error(), and the fatal assertion then keeps the test
  // body from running.
  void SetUp() override {
    QUORVIN_REQUIRE_DISPLAY();
    QUORVIN_REQUIRE_COMMAND("dbus-daemon");
    panel_ = std::make_unique<Panel>();
    ASSERT_EQ(panel_->error(), "");
  }

  // Starts a bare indicator and waits for its registration.
  std::unique_ptr<TrayProcess> start(const std::string& id) {
    // The checks here are EXPECT, not ASSERT: a fatal assertion can only return from a void
    // function, and this one returns the process. A test therefore goes on after a failed start.
    auto process = std::make_unique<TrayProcess>(*panel_, bare(id));
    EXPECT_EQ(process->start_error(), "");
    EXPECT_TRUE(process->wait_registered()) << process->std_err();
    // Its menu may still be filling right after the registration.
    EXPECT_TRUE(panel_->wait_for_layout([](const MenuNode& menu) { return menu.children.size() == 3; }));
    return process;
  }

  // Processes started by a test hold a reference to this panel. They are locals of the test body,
  // so they are destroyed before the fixture's member is.
  std::unique_ptr<Panel> panel_;
};

TEST_F(PanelTest, TakesTheRegistrationOfTheItemWithItsProcess) {
  auto bare = start("bare-registration");
  const std::vector<RegisteredItem> items = panel_->items();
  ASSERT_EQ(items.size(), 1u);
  // An item found by searching the bus never went through the watcher, so the checks below would
  // say nothing about registration.
  if (items[0].discovered)
    GTEST_SKIP() << "libayatana-appindicator lost its registration under load (see Panel::discover_item)";
  EXPECT_EQ(items[0].pid, bare->pid());
  // rfind with position 0 can only match at the start, so a result of 0 means "begins with".
  // Unique bus names begin with a colon, well-known names do not.
  EXPECT_EQ(items[0].service.rfind(':', 0), 0u) << "a unique name: " << items[0].service;
  EXPECT_EQ(items[0].path.rfind("/org/ayatana/NotificationItem/", 0), 0u) << items[0].path;
  EXPECT_FALSE(items[0].gone);
}

TEST_F(PanelTest, ReadsTheItemProperties) {
  auto bare = start("bare-properties");
  const ItemProperties properties = panel_->properties();
  EXPECT_EQ(properties.id, "bare-properties");
  EXPECT_EQ(properties.icon_name, "drive-harddisk");
  EXPECT_EQ(properties.status, "Active");
  EXPECT_EQ(properties.category, "ApplicationStatus");
  EXPECT_EQ(properties.title, "bare-properties");
  EXPECT_NE(properties.menu.find("/Menu"), std::string::npos) << properties.menu;
}

TEST_F(PanelTest, ReadsTheMenuTreeWithSeparatorsIconsAndSubmenuRows) {
  auto bare = start("bare-layout");
  const MenuNode menu = panel_->layout();
  // The root of a readable menu has id 0, while an unreadable one gives -1. Stopping here keeps a
  // failed read from showing up as a list of missing rows.
  ASSERT_EQ(menu.id, 0);
  EXPECT_EQ(menu.child_texts(), (std::vector<std::string>{"Rows", "Image", "Quit"}));

  const MenuNode* rows = menu.find({"Rows"});
  ASSERT_NE(rows, nullptr);
  EXPECT_TRUE(rows->submenu);
  EXPECT_FALSE(rows->has_icon());
  // "Build 1" shows that reading the layout does not rebuild the submenu; only opening does. Build
  // n holds n rows, and a separator reads as "-".
  EXPECT_EQ(rows->child_texts(), (std::vector<std::string>{"Build 1", "-", "Row 1"}));
  EXPECT_FALSE(rows->children[0].enabled);
  EXPECT_TRUE(rows->children[1].is_separator());
  EXPECT_TRUE(rows->children[2].enabled);
  EXPECT_TRUE(rows->children[2].visible);

  const MenuNode* image = menu.find({"Image"});
  ASSERT_NE(image, nullptr);
  EXPECT_TRUE(image->has_icon());
  EXPECT_FALSE(image->submenu);
  EXPECT_FALSE(menu.find({"Quit"})->has_icon());

  // find() takes one text per level and returns a pointer into the tree it searched, so `menu` has
  // to outlive `rows` and `image`. A miss at any level gives nullptr.
  EXPECT_EQ(menu.find({"Rows", "Row 1"}), &rows->children[2]);
  EXPECT_EQ(menu.find({"Rows", "Row 9"}), nullptr);
  EXPECT_EQ(menu.find({"Nothing", "Row 1"}), nullptr);
  EXPECT_EQ(menu.find_id(rows->id), rows);
  // Given an id, layout() reads only the part of the menu below that item.
  EXPECT_EQ(panel_->layout(rows->id).child_texts(), rows->child_texts());
}

TEST_F(PanelTest, OpeningASubmenuRebuildsItAndTheLayoutFollows) {
  auto bare = start("bare-rebuild");
  // Tree, revision and update count are all taken before the opening, because the checks below
  // compare against the state of build 1.
  const MenuNode before = panel_->layout();
  const uint32_t revision_before = panel_->layout_revision();
  const uint64_t updates = panel_->layout_updates();

  const std::optional<MenuNode> rows = panel_->open({"Rows"});
  ASSERT_TRUE(rows);
  EXPECT_GT(panel_->layout_updates(), updates);
  EXPECT_EQ(rows->child_texts(), (std::vector<std::string>{"Build 2", "-", "Row 1", "Row 2"}));
  EXPECT_GT(panel_->layout_revision(), revision_before);
  // New rows, new ids.
  EXPECT_NE(rows->children[2].id, before.find({"Rows", "Row 1"})->id);
  // An exact match, not a search: one line means that neither the start nor the layout reads
  // activated the submenu.
  EXPECT_EQ(bare->std_out(), "activated Rows\n");

  // A second opening, seen through the waiting helper.
  panel_->about_to_show(rows->id);
  // about_to_show() does not hand back the new rows, so the test waits until the layout has "Row
  // 3", which first exists in build 3.
  const std::optional<MenuNode> third = panel_->wait_for_layout([](const MenuNode& menu) {
    return menu.find({"Rows", "Row 3"}) != nullptr;
  });
  ASSERT_TRUE(third);
  EXPECT_EQ(third->find({"Rows"})->children.front().text(), "Build 3");
}

TEST_F(PanelTest, ClicksReachTheItemsHandlers) {
  auto bare = start("bare-click");
  // Opening "Rows" first rebuilds it with a second row.
  ASSERT_TRUE(panel_->click({"Rows", "Row 2"}));
  ASSERT_TRUE(panel_->click({"Image"}));
  // Each click below "Rows" opens it again, so this one meets new ids and has to look the row up
  // by its text.
  ASSERT_TRUE(panel_->click({"Rows", "Row 1"}));
  // The rows grow by one with each opening, so after this few openings "Row 7" does not exist yet.
  // A missing row and an empty path both answer false and click nothing.
  EXPECT_FALSE(panel_->click({"Rows", "Row 7"}));
  EXPECT_FALSE(panel_->click(std::vector<std::string>{}));
  // "Quit" has to come last, as it ends the process that the other clicks need.
  ASSERT_TRUE(panel_->click({"Quit"}));
  EXPECT_TRUE(exited_with(bare->wait_exit(), 0));
  // An item that has left the bus stays the current one, marked as gone, so it can still be
  // examined.
  EXPECT_TRUE(panel_->wait_for_item_gone());
  EXPECT_TRUE(panel_->current()->gone);
  // The output is read after the exit, when it is complete. It also holds a line for each
  // activation of "Rows", hence the searches instead of one comparison.
  const std::string out = bare->std_out();
  EXPECT_NE(out.find("clicked Row 2\n"), std::string::npos) << out;
  EXPECT_NE(out.find("clicked Image\n"), std::string::npos) << out;
  EXPECT_NE(out.find("clicked Row 1\n"), std::string::npos) << out;
  EXPECT_NE(out.find("clicked Quit\n"), std::string::npos) << out;
  // The menu of an item that has gone reads as unreadable, not as empty.
  EXPECT_EQ(panel_->layout().id, -1);
}

TEST_F(PanelTest, WaitsForPropertiesWithABound) {
  auto bare = start("bare-wait");
  EXPECT_TRUE(panel_->wait_for_properties([](const ItemProperties& p) { return p.status == "Active"; }));
  // Declared after the indicator is running, because this local hides the fixture's start() from
  // here on. The steady clock is not moved by changes of the system time.
  const auto start = std::chrono::steady_clock::now();
  // The status stays "Active", so the wait can only end by its bound; the check below makes sure
  // it did not give up early.
  EXPECT_FALSE(panel_->wait_for_properties([](const ItemProperties& p) { return p.status == "Passive"; },
                                           std::chrono::milliseconds(300)));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
  EXPECT_FALSE(
      panel_->wait_for_layout([](const MenuNode&) { return false; }, std::chrono::milliseconds(200)));
}

TEST_F(PanelTest, TheCurrentItemIsTheOneOfTheProcessWaitedFor) {
  auto first = start("bare-first");
  auto second = start("bare-second");
  // Each registered (a restarted watcher may have taken one twice).
  std::set<int> pids;
  // A set drops duplicates, so an item listed twice still counts as one process.
  for (const RegisteredItem& item : panel_->items())
    pids.insert(item.pid);
  EXPECT_EQ(pids, (std::set<int>{first->pid(), second->pid()}));
  EXPECT_EQ(panel_->properties().id, "bare-second");
  // Waiting for a process makes its item the current one, even if it registered long before. Until
  // here that was the second, being the last one waited for.
  ASSERT_TRUE(panel_->wait_for_item(first->pid()));
  EXPECT_EQ(panel_->properties().id, "bare-first");
}

TEST_F(PanelTest, PanelsOnTheirOwnBusesNeverSeeEachOthersItems) {
  Panel other;
  ASSERT_EQ(other.error(), "");
  EXPECT_NE(other.bus_address(), panel_->bus_address());
  auto mine = start("bare-mine");
  // The 300 ms give the item time to turn up on the wrong bus; an empty list read at once would
  // prove little.
  EXPECT_FALSE(other.wait_for_item(-1, std::chrono::milliseconds(300)));
  EXPECT_EQ(other.items().size(), 0u);
}

TEST_F(PanelTest, ASecondPanelOnTheSameBusSaysTheNameIsTaken) {
  // The fixture's panel already owns the watcher name, so this one must fail. The constructor
  // still returns, with the reason in error().
  Panel second(Panel::Options{.bus_address = panel_->bus_address()});
  EXPECT_NE(second.error().find("org.kde.StatusNotifierWatcher is owned by another process"),
            std::string::npos)
      << second.error();
}

TEST_F(PanelTest, FindsAnExportedItemOnTheBusWithoutItsRegistration) {
  auto bare = start("bare-discovered");
  // A second panel on the same bus never owns the watcher, so it only learns
  // of the item by looking.
  Panel onlooker(Panel::Options{.bus_address = panel_->bus_address()});
  EXPECT_FALSE(onlooker.current());
  // The test process exports no item itself, so a search for its own pid has to come back empty.
  EXPECT_FALSE(onlooker.discover_item(::getpid()));
  const std::optional<RegisteredItem> found = onlooker.discover_item(bare->pid());
  ASSERT_TRUE(found);
  EXPECT_TRUE(found->discovered);
  // The flag belongs to each panel's own record: the same item is registered for one panel and
  // discovered for the other.
  EXPECT_FALSE(panel_->current()->discovered);
  EXPECT_EQ(found->service, panel_->current()->service);
  EXPECT_EQ(found->path, panel_->current()->path);
  // The discovered item has become the onlooker's current one, so properties and menu are read
  // without naming it.
  EXPECT_EQ(onlooker.properties().id, "bare-discovered");
  EXPECT_EQ(onlooker.layout().child_texts(), (std::vector<std::string>{"Rows", "Image", "Quit"}));
}

TEST(MenuNodeTest, TextDropsMnemonicUnderscores) {
  // A single underscore is dropped wherever it stands, even at the end, and a double one stands
  // for one real underscore: "a__b" gives "a_b".
  const std::vector<std::pair<std::string, std::string>> cases = {{"_Open", "Open"},  {"Un_mount", "Unmount"},
                                                                  {"a__b", "a_b"},    {"tail_", "tail"},
                                                                  {"plain", "plain"}, {"", ""}};
  for (const auto& [label, text] : cases) {
    MenuNode node;
    node.label = label;
    EXPECT_EQ(node.text(), text) << label;
  }
}

} // namespace
