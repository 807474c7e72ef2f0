// The real tray's menu read over D-Bus as a panel reads it: the top-level
// items, every submenu's rows for a machine served by command doubles and for
// real loop devices, the rebuild of a submenu that was empty, and how often
// the devices are read.
#include "MenuRows.h"
#include "Quorvin.h"
#include "TrayIcon.h"
#include "Utility/Device/Device.h"
#include "Utility/FileSystem.h"
#include "support/CommandDoubles.h"
#include "support/DeviceFixtures.h"
#include "support/InteractiveChild.h"
#include "support/LoopDevice.h"
#include "support/OwnMountNamespace.h"
#include "support/Panel.h"
#include "support/TestBed.h"
#include "support/TrayProcess.h"
#include "support/XfcePanel.h"

#include <gtest/gtest.h>

#include <sys/mount.h>

#include <chrono>
#include <thread>

using namespace quorvin;
using namespace quorvin::test;
namespace fs = ombrix::file_system;

namespace {

// The program reads its menu images below the data directory it was built
// for. As root the whole executable runs in a mount namespace of its own
// in which an installation of the images is bound over that directory, so
// the trays it starts find them without touching the machine. The namespace
// is a slave copy of the machine's: what parallel tests unmount below shared
// mount points meanwhile goes here too (a private copy would keep those file
// systems mounted, and they could not be mounted again with other options).
class InstalledImagesEnvironment : public testing::Environment {
public:
  void SetUp() override {
    if (!missing_root().empty() || !enter_slave_mount_namespace())
      return;
    prefix_ = std::make_unique<ScratchDir>();
    if (run({"cmake", "--install", QUORVIN_BINARY_DIR, "--prefix", prefix_->path(), "--component",
             "images"}) != 0)
      return;
    ready_ = ::mount((*prefix_ / "share").c_str(), QUORVIN_DATADIR, nullptr, MS_BIND, nullptr) == 0;
  }
  static bool ready() { return ready_; }

private:
  std::unique_ptr<ScratchDir> prefix_;
  static inline bool ready_ = false;
};

const auto* const kImages = testing::AddGlobalTestEnvironment(new InstalledImagesEnvironment);

constexpr const char* kTop[] = {"Open", "-",   "Mount", "Unmount",  "-", "Lock",  "Unlock", "-",   "Usage",
                                "-",    "ISO", "-",     "Settings", "-", "About", "Donate", "Exit"};

// One lsblk line of the newer column set.
std::string lsblk_line(const std::string& kname, const std::string& type, const std::string& fstype,
                       int64_t size, const std::string& label = "", const std::string& uuid = "",
                       const std::string& mount_point = "", const std::string& pkname = "",
                       bool hotplug = false) {
  return "NAME=\"" + kname + "\" KNAME=\"" + kname + "\" LABEL=\"" + label + "\" UUID=\"" + uuid +
         "\" TYPE=\"" + type + "\" FSTYPE=\"" + fstype + "\" SIZE=\"" + std::to_string(size) +
         "\" MOUNTPOINT=\"" + mount_point + "\" MODEL=\"\" RO=\"0\" HOTPLUG=\"" + (hotplug ? "1" : "0") +
         "\" PKNAME=\"" + pkname + "\" VENDOR=\"\" SERIAL=\"\" REV=\"\"\n";
}

std::string df_line(const std::string& device, int64_t size, int64_t used, const std::string& mount_point) {
  return device + " ext4 " + std::to_string(size) + " " + std::to_string(used) + " " +
         std::to_string(size > used ? size - used : 0) + " 1% " + mount_point + "\n";
}

constexpr int64_t kGB = 1000LL * 1000 * 1000;

// How long the tray keeps a device list. Its clock starts when a read has
// ended, on the same monotonic clock as the test's: a list read before a
// moment of the test is stale for certain once the age has passed since that
// moment, and one read after a moment is fresh for certain until the age has
// passed since it.
constexpr std::chrono::microseconds kListAge{Quorvin::kMaxListAgeUs};

// Sleeps until every list read so far is stale.
void wait_until_stale() {
  std::this_thread::sleep_for(kListAge + std::chrono::milliseconds(500));
}

// Whether a list read after `since` is still fresh for certain.
bool fresh_since(std::chrono::steady_clock::time_point since) {
  return std::chrono::steady_clock::now() - since < kListAge;
}

// A machine that lsblk and df doubles describe: a disk with a partition
// whose label would run a command if it ever reached a shell (35 % used), a
// locked and an opened LUKS partition (the mapping 100 % used), an LVM
// volume with markup in its label (more than full), a partition of 9999
// bytes and one of 10000, and a removable disk with a mounted partition
// that df does not list.
class FixtureMachine {
public:
  explicit FixtureMachine(const std::string& marker) {
    const std::string hostile = "a'b\\x24(touch " + marker + ")";
    std::string lsblk;
    lsblk += lsblk_line("sdx", "disk", "", 100 * kGB);
    lsblk += lsblk_line("sdx1", "part", "ext4", 10 * kGB, hostile, "u-1", "/mnt/a b'c", "sdx");
    lsblk += lsblk_line("sdx2", "part", "crypto_LUKS", 10 * kGB, "", "u-2", "", "sdx");
    lsblk += lsblk_line("sdx3", "part", "crypto_LUKS", 10 * kGB, "", "u-3", "", "sdx");
    lsblk += lsblk_line("dm-0", "crypt", "ext4", 10 * kGB, "secret", "u-4", "/media/secret", "sdx3");
    lsblk += lsblk_line("sdx4", "part", "LVM2_member", 10 * kGB, "", "u-5", "", "sdx");
    lsblk += lsblk_line("dm-1", "lvm", "ext4", 10 * kGB, "<b>m</b>", "u-6", "/mnt/q\\x22uote", "sdx4");
    lsblk += lsblk_line("sdx5", "part", "ext4", 9999, "", "u-7", "", "sdx");
    lsblk += lsblk_line("sdx6", "part", "ext4", 10000, "", "u-8", "", "sdx");
    lsblk += lsblk_line("sdy", "disk", "", 16 * kGB, "", "", "", "", true);
    lsblk += lsblk_line("sdy1", "part", "ext4", 16 * kGB, "stick", "u-9", "/media/stick", "sdy", true);
    add_newer_lsblk(doubles, lsblk);
    std::string df = "Filesystem Type 1B-blocks Used Available Use% Mounted on\n";
    df += df_line("/dev/sdx1", 10 * kGB, 35 * kGB / 10, "/mnt/x");
    df += df_line("/dev/dm-0", 10 * kGB, 10 * kGB, "/media/secret");
    df += df_line("/dev/dm-1", 10 * kGB, 12 * kGB, "/mnt/y");
    doubles.add("df", {.std_out = df});
  }
  std::map<std::string, std::optional<std::string>> env() const {
    return {{"PATH", doubles.dir() + ":" + std::string(g_getenv("PATH"))}};
  }
  // The rows the tray must show, computed from the same doubles in-process.
  std::vector<MenuRow> rows(const std::string& action) {
    DeviceModelScope scope;
    ScopedEnv path("PATH", env().at("PATH"));
    return menu_rows(*ombrix::Device::get_filesystems(true, true), action);
  }

  CommandDoubles doubles;
};

class TrayMenuTest : public testing::Test {
protected:
  void SetUp() override {
    QUORVIN_REQUIRE_DISPLAY();
    ASSERT_EQ(panel_.error(), "");
  }

  std::unique_ptr<TrayProcess> start(const std::map<std::string, std::optional<std::string>>& env = {}) {
    TrayProcess::Options options;
    options.env = env;
    auto tray = std::make_unique<TrayProcess>(panel_, options);
    EXPECT_TRUE(tray->wait_registered()) << tray->start_error() << tray->std_err();
    return tray;
  }
  void exit_tray(TrayProcess& tray) {
    ASSERT_TRUE(panel_.click({"Exit"}));
    EXPECT_TRUE(exited_with(tray.wait_exit(), 0)) << tray.std_err();
  }

  // The top-level menu once it holds every item (right after the
  // registration it may still be filling), or the last one read.
  MenuNode top_level_menu() {
    const std::vector<std::string> top(std::begin(kTop), std::end(kTop));
    const auto menu = panel_.wait_for_layout([&top](const MenuNode& m) { return m.child_texts() == top; });
    return menu ? *menu : panel_.layout();
  }

  // The rows of the submenu at `label`, opened as a panel opens it.
  std::vector<MenuNode> submenu_rows(const std::string& label) {
    auto node = panel_.open({label});
    return node ? node->children : std::vector<MenuNode>{};
  }

  ScratchDir scratch_;
  Panel panel_;
};

TEST_F(TrayMenuTest, TopLevelMenuAsAPanelReadsIt) {
  auto tray = start();
  ASSERT_TRUE(tray->running());
  const MenuNode menu = top_level_menu();
  EXPECT_EQ(menu.child_texts(), std::vector<std::string>(std::begin(kTop), std::end(kTop)));
  const ItemProperties props = panel_.properties();
  EXPECT_EQ(props.icon_name, "disks");
  EXPECT_EQ(props.icon_theme_path, default_icon_theme_path());
  EXPECT_EQ(props.status, "Active");
  for (const MenuNode& item : menu.children) {
    if (item.is_separator())
      continue;
    const bool plain = item.text() == "About" || item.text() == "Donate" || item.text() == "Exit";
    if (plain || InstalledImagesEnvironment::ready()) {
      EXPECT_EQ(item.has_icon(), !plain) << item.text();
    }
  }
  exit_tray(*tray);
}

TEST_F(TrayMenuTest, EverySubmenuListsTheFixtureMachine) {
  const std::string marker = scratch_ / "X";
  FixtureMachine machine(marker);
  auto tray = start(machine.env());
  for (const auto& [label, action] : std::vector<std::pair<std::string, std::string>>{{"Open", "open"},
                                                                                      {"Mount", "mount"},
                                                                                      {"Unmount", "unmount"},
                                                                                      {"Lock", "lock"},
                                                                                      {"Unlock", "unlock"},
                                                                                      {"Usage", "usage"}}) {
    const std::vector<MenuRow> expected = machine.rows(action);
    const std::vector<MenuNode> rows = submenu_rows(label);
    ASSERT_EQ(rows.size(), expected.size()) << label;
    for (size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(rows[i].label, expected[i].label) << label;
      EXPECT_EQ(rows[i].enabled, expected[i].sensitive) << label << ": " << rows[i].label;
      EXPECT_EQ(rows[i].enabled, !expected[i].header) << label << ": " << rows[i].label;
    }
  }
  const auto texts = [&](const std::string& label) {
    std::vector<std::string> labels;
    for (const MenuNode& row : submenu_rows(label))
      labels.push_back(row.label);
    return labels;
  };
  auto contains = [](const std::vector<std::string>& labels, const std::string& part) {
    for (const auto& label : labels)
      if (label.find(part) != std::string::npos)
        return true;
    return false;
  };
  // Mount points in "open" and "unmount" only; usage bars of 35 %, 100 %,
  // over 100 % and none.
  for (const char* label : {"Open", "Unmount"}) {
    EXPECT_TRUE(contains(texts(label), " ~ /mnt/a b'c")) << label;
    EXPECT_TRUE(contains(texts(label), " ~ /mnt/q\\x22uote")) << label << " (as lsblk writes it)";
  }
  EXPECT_FALSE(contains(texts("Usage"), "/mnt/a b'c"));
  const auto usage = texts("Usage");
  EXPECT_TRUE(contains(usage, "  \u25AE\u25AE\u25AE\u25AF\u25AF\u25AF\u25AF\u25AF\u25AF\u25AF"));
  EXPECT_TRUE(contains(usage, "  \u25AE\u25AE\u25AE\u25AE\u25AE\u25AE\u25AE\u25AE\u25AE\u25AE"));
  EXPECT_TRUE(contains(usage, "\u25AE\u25AE\u25AE\u25AE\u25AE\u25AE\u25AE\u25AE\u25AE\u25AE\u25AE\u25AE"));
  EXPECT_TRUE(contains(usage, "sdy1 ~   ")) << "no used bytes: the blanks alone";
  EXPECT_FALSE(contains(texts("Mount"), "sdx5")) << "9999 bytes";
  EXPECT_TRUE(contains(texts("Mount"), "sdx6")) << "10000 bytes";
  EXPECT_TRUE(contains(texts("Open"), "a'b\\x24(touch " + marker + ")"))
      << "the label exactly as lsblk gives it";
  EXPECT_EQ(texts("ISO"), std::vector<std::string>{"Mount ISO..."});
  EXPECT_FALSE(fs::file_or_dir_exists(marker));
  exit_tray(*tray);
  EXPECT_FALSE(fs::file_or_dir_exists(marker));
}

// An item whose submenu has no rows is exported as a plain row, which the
// panel does not hover-open; a click on it rebuilds the submenu, and a
// device that came meanwhile then gives the item its submenu.
TEST_F(TrayMenuTest, AnEmptySubmenuGainsItsRowsWhenItsItemIsClicked) {
  CommandDoubles doubles;
  const std::string listing = scratch_ / "lsblk.txt";
  write_file(listing, "");
  doubles.add("lsblk", {.body = "cat '" + listing + "'"});
  doubles.add("df", {.std_out = "Filesystem Type 1B-blocks Used Available Use% Mounted on\n"});
  auto tray = start({{"PATH", doubles.dir() + ":" + std::string(g_getenv("PATH"))}});
  const MenuNode menu = top_level_menu();
  const MenuNode* lock = menu.find({"Lock"});
  ASSERT_NE(lock, nullptr);
  EXPECT_FALSE(lock->submenu);
  EXPECT_TRUE(lock->children.empty());
  write_file(listing, lsblk_line("sdq", "disk", "", 100 * kGB));
  wait_until_stale(); // the list read at the start
  ASSERT_TRUE(panel_.click(lock->id));
  auto updated = panel_.wait_for_layout([](const MenuNode& m) {
    const MenuNode* item = m.find({"Lock"});
    return item != nullptr && item->submenu && item->children.size() == 1;
  });
  ASSERT_TRUE(updated.has_value()) << "the exported layout never gained the submenu";
  const MenuNode* row = updated->find({"Lock"})->children.data();
  EXPECT_EQ(row->label, "100 GB Device");
  EXPECT_FALSE(row->enabled) << "a disk is a header";
  exit_tray(*tray);
}

// lsblk wrapped by a recorder of its enumerations (the feature test asks
// for other columns): submenus opened while the list is younger than its age
// read the devices once; after that the next one reads them again. Where a
// loaded machine took the whole age to get there, the window is not judged.
TEST_F(TrayMenuTest, DevicesAreReadAgainOnlyWhenTheListIsStale) {
  QUORVIN_REQUIRE_COMMAND("lsblk");
  CommandDoubles doubles;
  const std::string calls = scratch_ / "calls";
  doubles.add("lsblk", {.body = "case \"$*\" in *NAME,KNAME*) echo \"$*\" >> '" + calls +
                                "';; esac\n"
                                "exec /usr/bin/lsblk \"$@\""});
  auto tray = start({{"PATH", doubles.dir() + ":" + std::string(g_getenv("PATH"))}});
  auto reads = [&] {
    const std::string text = read_file(calls).value_or("");
    return std::count(text.begin(), text.end(), '\n');
  };
  EXPECT_EQ(reads(), 1) << "the seven submenus of the start share one read";
  submenu_rows("Mount");
  submenu_rows("Unmount");
  if (fresh_since(tray->start_time())) {
    EXPECT_EQ(reads(), 1) << "opened while the list read at the start was fresh";
  }
  const auto before = reads();
  wait_until_stale();
  const auto stale_at = std::chrono::steady_clock::now();
  submenu_rows("Usage");
  EXPECT_EQ(reads(), before + 1) << "the stale list is read again, once";
  submenu_rows("Open");
  if (fresh_since(stale_at)) {
    EXPECT_EQ(reads(), before + 1) << "opened while the list read for Usage was fresh";
  }
  exit_tray(*tray);
}

// Real loop devices: an ext4 file system with a hostile label mounted at a
// path with blanks and quotes, one unmounted, and a loop device split into
// partitions with partx whose second partition is a real LUKS container.
TEST_F(TrayMenuTest, RealLoopDevicesAppearInTheirSubmenus) {
  QUORVIN_REQUIRE_ROOT();
  QUORVIN_REQUIRE_LOOP_DEVICES();
  QUORVIN_REQUIRE_UDEV();
  std::string why;
  const std::string marker = scratch_ / "X";
  auto mounted = LoopDevice::create({.label = "a'b$(touch X)"}, &why);
  ASSERT_TRUE(mounted) << why;
  auto unmounted = LoopDevice::create({.label = "<b>m</b>"}, &why);
  ASSERT_TRUE(unmounted) << why;
  auto split = LoopDevice::create({.size_mb = 64, .fs_type = "gpt"}, &why);
  ASSERT_TRUE(split) << why;
  QUORVIN_REQUIRE_COMMAND("cryptsetup");
  ASSERT_EQ(split->partitions().size(), 2u);
  const std::string luks = split->partitions()[1];
  ASSERT_EQ(run({"cryptsetup", "luksFormat", "--batch-mode", "--type", "luks1", "--pbkdf-force-iterations",
                 "1000", "--key-file=-", luks},
                nullptr, nullptr, std::string("pass word")),
            0);
  ASSERT_EQ(split->wait_for_udev(), "");
  const std::string mount_point = scratch_ / "m b'c \"q\"";
  ASSERT_TRUE(mounted->mount(mount_point));

  auto tray = start();
  auto find = [&](const std::string& label, const std::string& name) -> std::optional<MenuNode> {
    for (const MenuNode& row : submenu_rows(label))
      if (row.label.find(name + " ") == 0 || row.label.find(name + " ") != std::string::npos)
        return row;
    return std::nullopt;
  };
  auto open_row = find("Open", mounted->name());
  ASSERT_TRUE(open_row) << mounted->name();
  EXPECT_NE(open_row->label.find(" ~ " + mount_point), std::string::npos) << open_row->label;
  EXPECT_TRUE(open_row->enabled);
  auto unmount_row = find("Unmount", mounted->name());
  ASSERT_TRUE(unmount_row);
  EXPECT_FALSE(find("Unmount", unmounted->name())) << "not mounted";
  EXPECT_TRUE(find("Mount", unmounted->name()));
  EXPECT_FALSE(find("Mount", mounted->name())) << "mounted already";
  const std::string luks_name = fs::file_basename(luks);
  EXPECT_TRUE(find("Unlock", luks_name)) << "a locked container";
  EXPECT_TRUE(find("Open", luks_name)) << "opening a locked container unlocks it first";
  EXPECT_FALSE(find("Lock", luks_name)) << "only opened mappings are locked";
  auto header = find("Open", split->name());
  ASSERT_TRUE(header) << split->name();
  EXPECT_FALSE(header->enabled) << "a loop device with partitions is a header";
  EXPECT_TRUE(find("Open", fs::file_basename(split->partitions()[0])));
  EXPECT_FALSE(find("Lock", split->name()));
  EXPECT_FALSE(fs::file_or_dir_exists(marker));
  exit_tray(*tray);
}

} // namespace

namespace {

// The menu and a device submenu as xfce4-panel shows them, photographed for
// the test output.
TEST(TrayMenuInARealPanel, MenuAndSubmenuScreenshots) {
  QUORVIN_REQUIRE_XFCE_PANEL();
  XfcePanel panel;
  ASSERT_EQ(panel.error(), "");
  ScratchDir scratch;
  FixtureMachine machine(scratch / "X");
  TrayProcess::Options options;
  options.env = panel.environment();
  options.env["PATH"] = machine.env().at("PATH");
  TrayProcess tray(options);
  ASSERT_TRUE(panel.wait_for_item()) << tray.std_err();
  ASSERT_TRUE(panel.open_menu());
  EXPECT_TRUE(panel.wait_until_lit(5, 45, 100, 60));
  EXPECT_NE(panel.screenshot("xfce-panel-quorvin-menu"), "");
  ASSERT_TRUE(panel.keys({"Down", "Right"}));
  EXPECT_NE(panel.screenshot("xfce-panel-quorvin-open-submenu"), "");
  ASSERT_TRUE(panel.keys({"Escape", "Escape"}));
  EXPECT_FALSE(fs::file_or_dir_exists(scratch / "X"));
}

} // namespace
