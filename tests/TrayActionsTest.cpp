// Mount, open and unmount end to end, as root: the real tray, hosted by a
// panel of the tests' own, is driven over D-Bus by clicking the rows of its
// submenus as a panel does; the real udisks mounts and unmounts a real ext4
// loop device with a hostile label, the notifications reach the real
// notification daemon (activated on the panel's bus), and the folder is
// opened through the real xdg-open into a recording handler. The usage
// analyser goes through a recording pkexec that stays running until the
// test lets it go, to show the menu answering meanwhile.
#include "support/CommandDoubles.h"
#include "support/LinkRecorder.h"
#include "support/LoopDevice.h"
#include "support/NotificationMonitor.h"
#include "support/Observe.h"
#include "support/Panel.h"
#include "support/ProcessScan.h"
#include "support/TestBed.h"
#include "support/TrayProcess.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace quorvin::test {
namespace {

using namespace std::chrono_literals;
using Texts = std::vector<std::pair<std::string, std::string>>;

class TrayActionsTest : public testing::Test {
protected:
  void SetUp() override {
    QUORVIN_REQUIRE_ROOT();
    QUORVIN_REQUIRE_DISPLAY();
    QUORVIN_REQUIRE_COMMAND("dbus-daemon");
    QUORVIN_REQUIRE_COMMAND("notify-send");
    QUORVIN_REQUIRE_UDISKS();
    ASSERT_EQ(panel_.error(), "");
    // The tray notifies on the panel's bus; the monitor watches that bus.
    bus_env_ = std::make_unique<ScopedEnv>("DBUS_SESSION_BUS_ADDRESS", panel_.bus_address());
    notification_daemon_ = std::make_unique<NotificationDaemon>();
    QUORVIN_SKIP_UNLESS(notification_daemon_->error());
    monitor_ = std::make_unique<NotificationMonitor>();
    ASSERT_EQ(monitor_->error(), "");
    doubles_.wrap("udisksctl");
    doubles_.activate();
  }

  void TearDown() override {
    if (tray_ && tray_->running())
      tray_->stop();
  }

  void start_tray(const std::map<std::string, std::optional<std::string>>& env = {}) {
    TrayProcess::Options options;
    options.env = env;
    options.host_mounts_below = {"/media"}; // where udisks mounts, so the tray sees it
    tray_ = std::make_unique<TrayProcess>(panel_, options);
    ASSERT_TRUE(tray_->started()) << tray_->start_error();
    ASSERT_TRUE(tray_->wait_registered()) << tray_->std_out() << tray_->std_err();
  }

  // The row of the device in the submenu, opened as a panel opens it.
  std::optional<MenuNode> row(const std::string& submenu, const std::string& device) {
    const std::optional<MenuNode> menu = panel_.open({submenu});
    if (!menu)
      return std::nullopt;
    const std::string kname = device.substr(device.rfind('/') + 1);
    for (const MenuNode& child : menu->children)
      if (child.text().rfind(kname + " ", 0) == 0)
        return child;
    return std::nullopt;
  }

  bool click_row(const std::string& submenu, const std::string& device) {
    const std::optional<MenuNode> found = row(submenu, device);
    return found && panel_.click(found->id);
  }

  // The notifications of notify-send since the last look (waiting for `count`).
  Texts new_notifications(size_t count, int timeout_ms = 10000) {
    const std::vector<SentNotification> all = monitor_->wait_for(seen_ + count, timeout_ms);
    Texts texts;
    for (size_t i = seen_; i < all.size(); ++i)
      texts.emplace_back(all[i].summary, all[i].body);
    seen_ = all.size();
    return texts;
  }

  // The tray drops a notification that follows the last one within four seconds.
  static void pause_between_notifications() { std::this_thread::sleep_for(4500ms); }

  Panel panel_;
  std::unique_ptr<ScopedEnv> bus_env_;
  std::unique_ptr<NotificationDaemon> notification_daemon_;
  std::unique_ptr<NotificationMonitor> monitor_;
  LinkRecorder links_;
  CommandDoubles doubles_;
  std::unique_ptr<TrayProcess> tray_;
  size_t seen_ = 0;
};

TEST_F(TrayActionsTest, MountOpenAndUnmountARealDeviceByClickingItsRows) {
  const std::string label = "a'b$(touch X)";
  std::string why;
  auto loop = LoopDevice::create({.label = label}, &why);
  ASSERT_TRUE(loop) << why;
  ASSERT_EQ(loop->wait_for_udisks(), "");
  const std::string dev = loop->path();
  start_tray();
  if (HasFatalFailure())
    return;

  ASSERT_TRUE(click_row("Mount", dev)) << "no Mount row for " << dev;
  ASSERT_TRUE(eventually([&] { return kernel_mount_points(dev).size() == 1; }, 15000));
  const std::string mount_point = kernel_mount_points(dev)[0];
  // A number follows when another test holds that name at the moment.
  EXPECT_TRUE(mount_point.starts_with("/media/root/" + label)) << mount_point;
  EXPECT_EQ(new_notifications(1), (Texts{{"Mounted: " + dev, mount_point}}));
  // The list was dropped: the next submenus show the mount.
  EXPECT_FALSE(row("Mount", dev).has_value());
  const std::optional<MenuNode> unmount_row = row("Unmount", dev);
  ASSERT_TRUE(unmount_row.has_value());
  EXPECT_NE(unmount_row->text().find(" ~ " + mount_point), std::string::npos) << unmount_row->text();

  ASSERT_TRUE(click_row("Open", dev));
  EXPECT_EQ(links_.wait_for(1), std::vector<std::string>{mount_point});

  pause_between_notifications();
  ASSERT_TRUE(click_row("Unmount", dev));
  EXPECT_TRUE(eventually([&] { return kernel_mount_points(dev).empty(); }, 15000));
  EXPECT_EQ(new_notifications(1), (Texts{{"Unmounted " + dev, ""}}));
  EXPECT_TRUE(row("Mount", dev).has_value());
  EXPECT_FALSE(row("Unmount", dev).has_value());

  std::vector<std::vector<std::string>> calls;
  for (const RecordedCall& call : doubles_.calls("udisksctl"))
    calls.push_back(call.argv);
  EXPECT_EQ(calls, (std::vector<std::vector<std::string>>{{"mount", "-b", dev}, {"unmount", "-b", dev}}));
}

// The analyser runs as root on its own: while it is open the menu goes on
// answering the panel.
TEST_F(TrayActionsTest, MenuAnswersWhileTheAnalyserRuns) {
  ScratchDir gate{"quorvin-gate"};
  write_file(gate / "open", "");
  doubles_.add("pkexec", {.record_input = false, .hold_while = gate / "open"});
  std::string why;
  auto loop = LoopDevice::create({.label = "a'b$(touch X)"}, &why);
  ASSERT_TRUE(loop) << why;
  ScratchDir mnt{"quorvin-mnt"};
  const std::string mount_point = mnt / "it's $(touch X) \"here\"";
  ASSERT_TRUE(loop->mount(mount_point));
  const std::string xauthority = "/tmp/auth $(x) 'y'";
  start_tray({{"XAUTHORITY", xauthority}});
  if (HasFatalFailure())
    return;

  ASSERT_TRUE(click_row("Usage", loop->path())) << "no Usage row for " << loop->path();
  ASSERT_TRUE(eventually([&] { return doubles_.calls("pkexec").size() == 1; }, 10000));
  EXPECT_EQ(doubles_.calls("pkexec")[0].argv,
            (std::vector<std::string>{"env", "DISPLAY=" + std::string(g_getenv("DISPLAY")),
                                      "XAUTHORITY=" + xauthority, "baobab", mount_point}));
  const std::vector<int> analyser = doubles_.running("pkexec");
  ASSERT_EQ(analyser.size(), 1u);
  const MenuNode menu = panel_.layout();
  EXPECT_NE(menu.id, -1) << "the menu answers GetLayout";
  EXPECT_FALSE(menu.children.empty());
  EXPECT_EQ(doubles_.running("pkexec"), analyser) << "while the analyser runs";

  ::unlink((gate / "open").c_str());
  EXPECT_TRUE(eventually([&] { return process_state(analyser[0]) == 0; })) << "not left as a zombie";
  EXPECT_FALSE(g_file_test((mnt / "X").c_str(), G_FILE_TEST_EXISTS));
}

} // namespace
} // namespace quorvin::test
