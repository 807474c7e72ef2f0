// The indicator's device actions in-process, on real devices: ext4 loop
// devices with hostile labels mounted and unmounted by the real udisks, the
// notifications as the real notification daemon receives them, folders
// opened through the real xdg-open into a recording handler, boxes read and
// closed, the file chooser driven, the analyser run through a recording
// pkexec. udisksctl is the real one behind a recording wrapper.
#include "Quorvin.h"
#include "Utility/Device/Device.h"
#include "Utility/FileSystem.h"
#include "Utility/OSDNotify.h"
#include "support/CommandDoubles.h"
#include "support/DeviceFixtures.h"
#include "support/DeviceRecords.h"
#include "support/GtkDriver.h"
#include "support/LinkRecorder.h"
#include "support/LoopDevice.h"
#include "support/MessageBoxes.h"
#include "support/NotificationMonitor.h"
#include "support/Observe.h"
#include "support/PrivateSessionBus.h"
#include "support/ProcessScan.h"
#include "support/ScopedTempDir.h"

#include <algorithm>
#include <fcntl.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <glibmm/main.h>
#include <gtest/gtest.h>
#include <gtkmm/filechooserdialog.h>
#include <unistd.h>

using namespace quorvin;
using namespace quorvin::test;
using ombrix::Device;
using ombrix::DevicePtr;

namespace {

const std::string kSystemBox = "System Device!\n\nSystem devices cannot be unmounted";
const std::string kSwapBox = "Swap Device!\n\nSwap devices cannot be opened in file manager";

std::vector<std::string> files_below(const std::string& dir) {
  std::vector<std::string> files;
  walk_files(dir, [&](const std::string& path) { files.push_back(path); });
  std::sort(files.begin(), files.end());
  return files;
}

std::vector<std::pair<std::string, std::string>>
titles_and_bodies(const std::vector<SentNotification>& sent) {
  std::vector<std::pair<std::string, std::string>> texts;
  for (const SentNotification& notification : sent)
    texts.emplace_back(notification.summary, notification.body);
  return texts;
}

class DeviceActionsTest : public GtkTest {
protected:
  void SetUp() override {
    GtkTest::SetUp();
    if (IsSkipped())
      return;
    QUORVIN_REQUIRE_UDISKS();
    QUORVIN_REQUIRE_COMMAND("dbus-daemon");
    // Notifications go to a bus and daemon of this test's own, where those
    // of parallel test executables never arrive.
    ASSERT_EQ(bus_.error(), "");
    bus_env_ = std::make_unique<ScopedEnv>("DBUS_SESSION_BUS_ADDRESS", bus_.address());
    notification_daemon_ = std::make_unique<NotificationDaemon>();
    QUORVIN_SKIP_UNLESS(notification_daemon_->error());
    monitor_ = std::make_unique<NotificationMonitor>();
    ASSERT_EQ(monitor_->error(), "");
    // Every notification is sent: the clock moves ten seconds between
    // readings, and on from where the last test left it.
    ombrix::OSDNotify::set_clock([] {
      static int64_t now_us = 0;
      return now_us += 10'000'000;
    });
    gchar* real = g_find_program_in_path("udisksctl");
    real_udisksctl_ = real != nullptr ? real : "";
    g_free(real);
    doubles_.wrap("udisksctl");
    doubles_.activate();
    scope_ = std::make_unique<DeviceModelScope>();
    window_ = std::make_unique<Gtk::Window>();
  }

  void TearDown() override { ombrix::OSDNotify::set_clock({}); }

  // A new indicator, reading the devices of this moment.
  void start_tray() { tray_ = std::make_unique<Quorvin>(); }

  LoopDevice* add_loop(const LoopDevice::Options& options) {
    std::string why;
    auto loop = LoopDevice::create(options, &why);
    if (!loop) {
      ADD_FAILURE() << why;
      return nullptr;
    }
    // udisksctl acts on what udisksd knows of the device.
    if (const std::string lag = loop->wait_for_udisks(); !lag.empty()) {
      ADD_FAILURE() << lag;
      return nullptr;
    }
    loops_.push_back(std::move(loop));
    return loops_.back().get();
  }

  // The record of the device in the indicator's list (read again when stale).
  DevicePtr listed(const std::string& device) {
    tray_->refresh_device_list_if_stale();
    for (const DevicePtr& dev : *tray_->device_list())
      if (dev->device == device)
        return dev;
    return nullptr;
  }

  // Builds the submenu of `action` and activates the row of `device`, as a
  // click on it does; false when the submenu has no such row.
  bool click_row(const std::string& action, const std::string& device) {
    std::unique_ptr<DeviceMenu> menu = tray_->get_menu(action);
    const std::vector<Gtk::Widget*> items = menu->get_children();
    for (size_t i = 0; i < menu->rows().size() && i < items.size(); ++i) {
      if (menu->rows()[i].device->device == device) {
        dynamic_cast<Gtk::MenuItem*>(items[i])->activate();
        return true;
      }
    }
    return false;
  }

  // The next submenu of `action` has a row for `device`.
  bool has_row(const std::string& action, const std::string& device) {
    const std::unique_ptr<DeviceMenu> menu = tray_->get_menu(action);
    for (const MenuRow& row : menu->rows())
      if (row.device->device == device)
        return true;
    return false;
  }

  // Every udisksctl call since the last look.
  std::vector<std::vector<std::string>> new_udisksctl_calls() {
    std::vector<std::vector<std::string>> argvs;
    const std::vector<RecordedCall> calls = doubles_.calls("udisksctl");
    for (size_t i = udisksctl_seen_; i < calls.size(); ++i)
      argvs.push_back(calls[i].argv);
    udisksctl_seen_ = calls.size();
    return argvs;
  }

  // The notifications sent since the last look (waiting for `count` of them).
  std::vector<std::pair<std::string, std::string>> new_notifications(size_t count, int timeout_ms = 5000) {
    const std::vector<SentNotification> all = monitor_->wait_for(notifications_seen_ + count, timeout_ms);
    std::vector<SentNotification> fresh(
        all.begin() + static_cast<long>(std::min(notifications_seen_, all.size())), all.end());
    notifications_seen_ = all.size();
    return titles_and_bodies(fresh);
  }

  PrivateSessionBus bus_;
  std::unique_ptr<ScopedEnv> bus_env_;
  std::unique_ptr<NotificationDaemon> notification_daemon_;
  std::unique_ptr<NotificationMonitor> monitor_;
  LinkRecorder links_;
  ScopedTempDir temp_{"quorvin-actions"};
  CommandDoubles doubles_;
  std::unique_ptr<DeviceModelScope> scope_;
  std::unique_ptr<Gtk::Window> window_;
  std::vector<std::unique_ptr<LoopDevice>> loops_;
  std::unique_ptr<Quorvin> tray_;
  std::string real_udisksctl_; // found before the doubles stand first on PATH
  size_t udisksctl_seen_ = 0;
  size_t notifications_seen_ = 0;
};

TEST_F(DeviceActionsTest, MountOpenAndUnmountRealDevicesThroughTheirRows) {
  const std::vector<std::string> labels = {"a'b$(touch X)", "<b>x</b> & \"q\""};
  std::vector<std::string> opened;
  for (const std::string& label : labels) {
    SCOPED_TRACE(label);
    LoopDevice* loop = add_loop({.label = label});
    if (loop == nullptr)
      return;
    const std::string dev = loop->path();
    start_tray();
    MessageBoxAnswerer boxes;

    // Mount: udisks mounts it, the list is dropped, the next submenus show it.
    ASSERT_TRUE(click_row("mount", dev));
    ASSERT_EQ(kernel_mount_points(dev).size(), 1u);
    const std::string mount_point = kernel_mount_points(dev)[0];
    std::string dir_name = label;
    std::replace(dir_name.begin(), dir_name.end(), '/', '_'); // udisks makes the label a file name
    // A number follows when another test holds that name at the moment.
    EXPECT_TRUE(mount_point.starts_with("/media/root/" + dir_name)) << mount_point;
    EXPECT_EQ(new_notifications(1),
              (std::vector<std::pair<std::string, std::string>>{{"Mounted: " + dev, mount_point}}));
    EXPECT_EQ(tray_->device_list(), nullptr);
    EXPECT_EQ(new_udisksctl_calls(), (std::vector<std::vector<std::string>>{{"mount", "-b", dev}}));
    EXPECT_FALSE(has_row("mount", dev));
    EXPECT_TRUE(has_row("unmount", dev));

    // Open of a mounted device opens its folder and mounts nothing.
    ASSERT_TRUE(click_row("open", dev));
    opened.push_back(mount_point);
    EXPECT_EQ(links_.wait_for(opened.size()), opened);
    EXPECT_EQ(tray_->device_list(), nullptr);
    EXPECT_TRUE(new_udisksctl_calls().empty());

    // Mount of a device that is mounted already only says so.
    tray_->on_mount(listed(dev), *window_);
    EXPECT_EQ(new_notifications(1),
              (std::vector<std::pair<std::string, std::string>>{{"Is Mounted: " + dev, mount_point}}));
    EXPECT_EQ(tray_->device_list(), nullptr);

    // Unmount: a blank between label and path, an empty body.
    ASSERT_TRUE(click_row("unmount", dev));
    EXPECT_TRUE(kernel_mount_points(dev).empty());
    EXPECT_EQ(new_notifications(1),
              (std::vector<std::pair<std::string, std::string>>{{"Unmounted " + dev, ""}}));
    EXPECT_EQ(tray_->device_list(), nullptr);
    EXPECT_EQ(new_udisksctl_calls(), (std::vector<std::vector<std::string>>{{"unmount", "-b", dev}}));
    EXPECT_FALSE(has_row("unmount", dev));
    EXPECT_TRUE(has_row("mount", dev));

    tray_->on_unmount(listed(dev), *window_);
    EXPECT_EQ(new_notifications(1),
              (std::vector<std::pair<std::string, std::string>>{{"Not mounted: " + dev, ""}}));
    EXPECT_TRUE(new_udisksctl_calls().empty());

    // Open of a device that is not mounted mounts it and opens the new folder.
    ASSERT_TRUE(click_row("open", dev));
    ASSERT_EQ(kernel_mount_points(dev).size(), 1u);
    opened.push_back(kernel_mount_points(dev)[0]);
    EXPECT_TRUE(opened.back().starts_with("/media/root/" + dir_name)) << opened.back();
    EXPECT_EQ(links_.wait_for(opened.size()), opened);
    EXPECT_EQ(new_udisksctl_calls(), (std::vector<std::vector<std::string>>{{"mount", "-b", dev}}));
    EXPECT_EQ(tray_->device_list(), nullptr);
    EXPECT_TRUE(boxes.boxes().empty());
  }
  EXPECT_EQ(new_notifications(1, 500).size(), 0u) << "open notifies nothing";
}

TEST_F(DeviceActionsTest, FailedUdisksActionsShowTheirBoxAndKeepTheList) {
  ScratchDir dir{"quorvin-iso"};
  ASSERT_TRUE(make_iso_image(dir / "disc.iso", "DISC"));
  LoopDevice* iso = add_loop({.image = dir / "disc.iso"});
  LoopDevice* ext4 = add_loop({.label = "stale"});
  if (iso == nullptr)
    return;
  if (ext4 == nullptr)
    return;
  ScratchDir mnt{"quorvin-mnt"};
  ASSERT_TRUE(ext4->mount(mnt.path()));
  start_tray();
  const DevicePtr stale = listed(ext4->path());
  ASSERT_NE(stale, nullptr);
  ASSERT_FALSE(stale->mount_points->empty());
  ext4->unmount_all(); // behind the indicator's back: its list still shows the mount

  struct Case {
    std::string action, device, box;
  };
  const std::vector<Case> cases = {
      {"mount", iso->path(), "Error\n\nFailed to mount: " + iso->path()},
      {"open", iso->path(), "Error\n\nFailed to mount: " + iso->path()},
      {"unmount", ext4->path(), "Error\n\nFailed to unmount: " + ext4->path()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    const ombrix::DeviceListPtr before = tray_->device_list();
    ASSERT_NE(before, nullptr);
    MessageBoxAnswerer boxes;
    ASSERT_TRUE(click_row(c.action, c.device));
    EXPECT_EQ(boxes.texts(), std::vector<std::string>{c.box});
    EXPECT_EQ(tray_->device_list(), before) << "the list is kept";
  }
  EXPECT_TRUE(new_notifications(1, 500).empty());
  EXPECT_TRUE(links_.wait_for(1).empty());
  EXPECT_TRUE(kernel_mount_points(iso->path()).empty());
}

// The guards, with the mounts of a fixture mounts file laid over real devices.
TEST_F(DeviceActionsTest, SystemDevicesAndSwapAreGuarded) {
  const std::vector<std::string> system_points = {"/", "/boot", "/boot/efi", "/home"};
  std::vector<LoopDevice*> system_devices;
  for (size_t i = 0; i < system_points.size(); ++i) {
    system_devices.push_back(add_loop({.label = "sys" + std::to_string(i)}));
    if (system_devices.back() == nullptr)
      return;
  }
  LoopDevice* swap_on = add_loop({.fs_type = ""});
  LoopDevice* swap_off = add_loop({.fs_type = ""});
  if (swap_on == nullptr)
    return;
  if (swap_off == nullptr)
    return;
  for (LoopDevice* swap : {swap_on, swap_off}) {
    ASSERT_EQ(run({"mkswap", "-q", swap->path()}), 0);
    ASSERT_EQ(swap->wait_for_udev(), "");
  }

  ScratchDir fixture{"quorvin-mounts"};
  std::string mounts;
  for (size_t i = 0; i < system_points.size(); ++i)
    mounts += system_devices[i]->path() + " " + system_points[i] + " ext4 rw,relatime 0 0\n";
  mounts += swap_on->path() + " none swap sw 0 0\n";
  write_file(fixture / "mounts", mounts);
  Device::mounts_files = {fixture / "mounts"};
  start_tray();

  for (LoopDevice* loop : system_devices) {
    SCOPED_TRACE(loop->path());
    const ombrix::DeviceListPtr before = tray_->device_list();
    MessageBoxAnswerer boxes;
    ASSERT_TRUE(click_row("unmount", loop->path()));
    EXPECT_EQ(boxes.texts(), std::vector<std::string>{kSystemBox});
    EXPECT_EQ(boxes.boxes()[0].parent, nullptr) << "the tray's own boxes have no parent";
    EXPECT_EQ(tray_->device_list(), before);
  }
  {
    SCOPED_TRACE("active swap");
    MessageBoxAnswerer boxes;
    const DevicePtr swap = listed(swap_on->path());
    ASSERT_NE(swap, nullptr);
    EXPECT_EQ(swap->fstype, "swap");
    tray_->on_unmount(swap, *window_);
    EXPECT_EQ(boxes.texts(), std::vector<std::string>{kSystemBox});
  }
  {
    SCOPED_TRACE("open swap");
    for (LoopDevice* swap : {swap_on, swap_off}) {
      MessageBoxAnswerer boxes;
      const ombrix::DeviceListPtr before = tray_->device_list();
      tray_->on_open(listed(swap->path()), *window_);
      EXPECT_EQ(boxes.texts(), std::vector<std::string>{kSwapBox});
      EXPECT_EQ(tray_->device_list(), before);
    }
  }
  EXPECT_TRUE(new_udisksctl_calls().empty()) << "nothing ran";
  EXPECT_TRUE(new_notifications(1, 500).empty());

  // Swap without a mount entry is no system device: it is just not mounted.
  MessageBoxAnswerer boxes;
  tray_->on_unmount(listed(swap_off->path()), *window_);
  EXPECT_EQ(new_notifications(1),
            (std::vector<std::pair<std::string, std::string>>{{"Not mounted: " + swap_off->path(), ""}}));
  EXPECT_TRUE(boxes.boxes().empty());
  EXPECT_EQ(tray_->device_list(), nullptr);
}

TEST_F(DeviceActionsTest, PartitionMountedBelowHomeIsUnmounted) {
  LoopDevice* loop = add_loop({.label = "below home"});
  if (loop == nullptr)
    return;
  const ScratchDir below_home("quorvin-test", "/home");
  ASSERT_FALSE(below_home.path().empty());
  const std::string dir = below_home / "data";
  ASSERT_TRUE(loop->mount(dir));
  start_tray();
  MessageBoxAnswerer boxes;
  EXPECT_TRUE(click_row("unmount", loop->path()));
  EXPECT_TRUE(kernel_mount_points(loop->path()).empty());
  EXPECT_EQ(new_notifications(1),
            (std::vector<std::pair<std::string, std::string>>{{"Unmounted " + loop->path(), ""}}));
  EXPECT_TRUE(boxes.boxes().empty());
  loop->unmount_all();
}

TEST_F(DeviceActionsTest, UsageStartsTheAnalyserAsRootAndReturnsWhileItRuns) {
  // pkexec runs what it is given (as root already); baobab records its
  // arguments and stays open until the test lets it go.
  ScratchDir gate{"quorvin-gate"};
  write_file(gate / "open", "");
  doubles_.add("pkexec", {.record_input = false, .body = "exec \"$@\""});
  doubles_.add("baobab", {.record_input = false, .hold_while = gate / "open"});
  LoopDevice* loop = add_loop({.label = "a'b$(touch X)"});
  if (loop == nullptr)
    return;
  ScratchDir mnt{"quorvin-mnt"};
  const std::string mount_point = mnt / "it's $(touch X) \"here\"";
  ASSERT_TRUE(loop->mount(mount_point));
  start_tray();
  const DevicePtr dev = listed(loop->path());
  ASSERT_NE(dev, nullptr);
  ASSERT_GT(dev->used_bytes, 0);
  const ombrix::DeviceListPtr before = tray_->device_list();
  ScopedEnv xauthority("XAUTHORITY", "/tmp/auth $(x) 'y'");
  const std::vector<std::string> temp_files = files_below(temp_.path());

  ASSERT_TRUE(click_row("usage", loop->path()));
  ASSERT_TRUE(eventually([&] { return doubles_.calls("baobab").size() == 1; }));
  EXPECT_EQ(doubles_.running("baobab").size(), 1u) << "the click returned while the analyser runs";
  EXPECT_EQ(doubles_.calls("baobab")[0].argv, std::vector<std::string>{mount_point});
  const std::vector<RecordedCall> admin = doubles_.calls("pkexec");
  ASSERT_EQ(admin.size(), 1u);
  EXPECT_EQ(admin[0].argv,
            (std::vector<std::string>{"env", "DISPLAY=" + std::string(g_getenv("DISPLAY")),
                                      "XAUTHORITY=/tmp/auth $(x) 'y'", "baobab", mount_point}));
  EXPECT_EQ(files_below(temp_.path()), temp_files) << "no script is written for it";
  EXPECT_EQ(tray_->device_list(), before) << "usage keeps the list";
  EXPECT_FALSE(g_file_test((mnt / "X").c_str(), G_FILE_TEST_EXISTS));
}

// Whatever a mount point holds, it is the analyser's one argument; a device
// without used bytes or without a mount entry starts nothing.
TEST_F(DeviceActionsTest, UsageGivesTheAnalyserTheMountPointAsOneArgument) {
  doubles_.add("pkexec", {.record_input = false});
  ScopedEnv no_xauthority("XAUTHORITY", std::nullopt);
  start_tray();
  ombrix::DeviceList records;
  size_t started = 0;
  for (const std::string& text : hostile_texts()) {
    SCOPED_TRACE(text);
    const DevicePtr dev = add_device_record(records, "sdz1", "part", "ext4");
    dev->used_bytes = 1;
    add_mount_entry(dev, "/media/" + text);
    add_mount_entry(dev, "/mnt/second");
    tray_->open_baobab(dev);
    ASSERT_TRUE(eventually([&] { return doubles_.calls("pkexec").size() == started + 1; }));
    EXPECT_EQ(doubles_.calls("pkexec")[started++].argv,
              (std::vector<std::string>{"env", "DISPLAY=" + std::string(g_getenv("DISPLAY")),
                                        "XAUTHORITY=", "baobab", "/media/" + text}));
  }

  const DevicePtr empty = add_device_record(records, "sdz2", "part", "ext4");
  add_mount_entry(empty, "/media/empty");
  const DevicePtr unmounted = add_device_record(records, "sdz3", "part", "ext4");
  unmounted->used_bytes = 1;
  tray_->open_baobab(empty);
  tray_->open_baobab(unmounted);
  g_usleep(300000);
  EXPECT_EQ(doubles_.calls("pkexec").size(), started);
}

// Chooses `path` in the next file chooser (cancels it when `path` is empty)
// and notes what the chooser offered.
struct ChooserSeen {
  Gtk::Window* parent = nullptr;
  std::vector<std::string> filters;
  std::string active_filter;
};

void choose_later(const std::string& path, ChooserSeen& seen) {
  run_later(50, [path, &seen] {
    auto* chooser = find_toplevel<Gtk::FileChooserDialog>();
    ASSERT_NE(chooser, nullptr);
    seen.parent = chooser->get_transient_for();
    for (const auto& filter : chooser->list_filters())
      seen.filters.push_back(filter->get_name());
    seen.active_filter = chooser->get_filter() ? chooser->get_filter()->get_name() : "";
    if (path.empty()) {
      chooser->response(Gtk::RESPONSE_CANCEL);
      return;
    }
    // A chooser that opens files goes into a folder instead of answering it;
    // it is cancelled when it is still open after that (and only this one).
    auto cancel_if_open = [chooser] {
      if (chooser->get_visible())
        chooser->response(Gtk::RESPONSE_CANCEL);
    };
    Glib::signal_timeout().connect_once(sigc::track_obj(cancel_if_open, *chooser), 1500);
    chooser->select_filename(path);
    accept_chooser_when(*chooser, [chooser, path] { return chooser->get_filename() == path; });
  });
}

TEST_F(DeviceActionsTest, MountIsoAttachesTheChosenImageReadOnly) {
  ScratchDir dir{"quorvin-iso"};
  const std::string image = dir / "it's mapped as disc 1.iso";
  ASSERT_TRUE(make_iso_image(image, "QUORVIN"));
  const std::string folder = dir / "folder.iso";
  ASSERT_EQ(g_mkdir(folder.c_str(), 0755), 0);
  start_tray();
  std::unique_ptr<DeviceMenu> menu = tray_->get_menu("iso");
  const ombrix::DeviceListPtr before = tray_->device_list();
  auto* row = dynamic_cast<Gtk::MenuItem*>(menu->get_children().back());
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->get_label(), "Mount ISO...");

  for (const std::string& nothing : {std::string(), folder}) {
    SCOPED_TRACE(nothing);
    ChooserSeen seen;
    choose_later(nothing, seen);
    row->activate();
    EXPECT_TRUE(new_udisksctl_calls().empty());
  }

  ChooserSeen seen;
  choose_later(image, seen);
  ImageLoops attached(image);
  {
    const LoopNumbersLock numbers; // udisksd takes one for the image
    ASSERT_EQ(numbers.error(), "");
    row->activate();
  }
  EXPECT_EQ(seen.parent, &menu->hidden_window());
  EXPECT_EQ(seen.filters, (std::vector<std::string>{"All Files", "ISO Image File (*.iso)"}));
  EXPECT_EQ(seen.active_filter, "ISO Image File (*.iso)");
  EXPECT_EQ(new_udisksctl_calls(),
            (std::vector<std::vector<std::string>>{{"loop-setup", "-r", "-f", image}}));
  ASSERT_EQ(attached.devices().size(), 1u);
  const std::string loop_device = attached.devices()[0];
  EXPECT_TRUE(ImageLoops::read_only(loop_device));
  EXPECT_EQ(new_notifications(1),
            (std::vector<std::pair<std::string, std::string>>{{"Mounted ISO File", loop_device}}));
  EXPECT_TRUE(links_.wait_for(1).empty()) << "nothing mounted it, so nothing is opened";
  EXPECT_EQ(tray_->device_list(), before) << "Mount ISO keeps the list";
}

TEST_F(DeviceActionsTest, MountIsoOpensTheImageWhereSomethingMountedIt) {
  // Stands for an automounter: right after a successful loop-setup the real
  // udisksctl mounts the new loop device.
  const std::string udisksctl = ombrix::file_system::shell_quote(real_udisksctl_);
  doubles_.add("udisksctl", {.record_input = false,
                             .body = "out=$(" + udisksctl +
                                     " \"$@\"); rc=$?; printf '%s\\n' \"$out\"\n"
                                     "if [ \"$1\" = loop-setup ] && [ $rc = 0 ]; then\n"
                                     "  dev=${out##* as }; " +
                                     udisksctl +
                                     " mount -b \"${dev%.}\" >&2\n"
                                     "fi\nexit $rc"});
  ScratchDir dir{"quorvin-iso"};
  const std::string image = dir / "disk as 'one'.iso";
  ASSERT_EQ(run({"truncate", "-s", "16M", image}), 0);
  ASSERT_EQ(run({"mkfs.ext4", "-q", "-F", "-L", "image fs", image}), 0);
  ImageLoops attached(image);
  start_tray();
  std::unique_ptr<DeviceMenu> menu = tray_->get_menu("iso");
  ChooserSeen seen;
  choose_later(image, seen);
  {
    const LoopNumbersLock numbers; // udisksd takes one for the image
    ASSERT_EQ(numbers.error(), "");
    dynamic_cast<Gtk::MenuItem*>(menu->get_children().back())->activate();
  }

  ASSERT_EQ(attached.devices().size(), 1u);
  const std::string loop_device = attached.devices()[0];
  EXPECT_TRUE(ImageLoops::read_only(loop_device));
  ASSERT_EQ(kernel_mount_points(loop_device).size(), 1u);
  EXPECT_EQ(new_notifications(1),
            (std::vector<std::pair<std::string, std::string>>{{"Mounted ISO File", loop_device}}));
  EXPECT_EQ(links_.wait_for(1), kernel_mount_points(loop_device));
}

// A removable disk: lsblk is the real one, but says HOTPLUG="1" for this
// device (the kernel's loop devices cannot be marked removable).
void mark_removable(CommandDoubles& doubles, const LoopDevice& loop) {
  gchar* real = g_find_program_in_path("lsblk");
  doubles.add("lsblk", {.record_input = false,
                        .body = ombrix::file_system::shell_quote(real) + " \"$@\" | sed -e '/ KNAME=\"" +
                                loop.name() + "\" /s/HOTPLUG=\"0\"/HOTPLUG=\"1\"/'\nexit ${PIPESTATUS[0]}"});
  g_free(real);
}

TEST_F(DeviceActionsTest, EjectUnmountsEveryMountedPartitionAndNotifiesOnce) {
  LoopDevice* disk = add_loop({.size_mb = 64, .fs_type = "gpt", .label = "part"});
  if (disk == nullptr)
    return;
  mark_removable(doubles_, *disk);
  for (const std::string& part : disk->partitions())
    ASSERT_EQ(run({"udisksctl", "mount", "-b", part}, nullptr, nullptr), 0) << part;
  new_udisksctl_calls();
  start_tray();
  const DevicePtr dev = listed(disk->path());
  ASSERT_NE(dev, nullptr);
  ASSERT_TRUE(dev->removable);
  const std::string description = dev->description_simple();

  MessageBoxAnswerer boxes;
  ASSERT_TRUE(click_row("eject", disk->path()));
  for (const std::string& part : disk->partitions())
    EXPECT_TRUE(kernel_mount_points(part).empty()) << part;
  EXPECT_EQ(new_udisksctl_calls(),
            (std::vector<std::vector<std::string>>{{"unmount", "-b", disk->partitions()[0]},
                                                   {"unmount", "-b", disk->partitions()[1]}}));
  EXPECT_EQ(new_notifications(1),
            (std::vector<std::pair<std::string, std::string>>{
                {"Unmounted: " + disk->path(), "Disk can be safely removed\n" + description}}));
  EXPECT_EQ(new_notifications(1, 500).size(), 0u) << "one notification";
  EXPECT_EQ(tray_->device_list(), nullptr);
  EXPECT_TRUE(boxes.boxes().empty());
}

TEST_F(DeviceActionsTest, EjectStopsAtAPartitionThatCannotBeUnmounted) {
  LoopDevice* disk = add_loop({.size_mb = 64, .fs_type = "gpt", .label = "part"});
  if (disk == nullptr)
    return;
  mark_removable(doubles_, *disk);
  for (const std::string& part : disk->partitions())
    ASSERT_EQ(run({"udisksctl", "mount", "-b", part}), 0) << part;
  new_udisksctl_calls();
  // A file held open keeps the first partition busy.
  const std::string busy_file = kernel_mount_points(disk->partitions()[0]).at(0) + "/busy";
  const int fd = ::open(busy_file.c_str(), O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(fd, 0);
  start_tray();
  const ombrix::DeviceListPtr before = tray_->device_list();

  MessageBoxAnswerer boxes;
  ASSERT_TRUE(click_row("eject", disk->path()));
  ::close(fd);
  EXPECT_EQ(boxes.texts(), std::vector<std::string>{"Error\n\nFailed to unmount: " + disk->partitions()[0]});
  EXPECT_EQ(new_udisksctl_calls(),
            (std::vector<std::vector<std::string>>{{"unmount", "-b", disk->partitions()[0]}}));
  EXPECT_EQ(kernel_mount_points(disk->partitions()[1]).size(), 1u) << "the second partition is left alone";
  EXPECT_TRUE(new_notifications(1, 500).empty());
  EXPECT_EQ(tray_->device_list(), before);
}

} // namespace
