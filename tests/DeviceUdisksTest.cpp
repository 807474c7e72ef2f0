// Mounting, unmounting and attaching images through the real udisks: real
// loop devices with hostile labels, the machine's udisksd (started by
// activation on the system bus), and the failure paths this kernel really has
// (no iso9660, a device mounted behind the cache's back, a device that is not
// there). udisksctl is the real one behind a wrapper that records every
// argument vector it is given; failure boxes are read and closed in-process.
#include "Utility/Device/Device.h"
#include "Utility/FileSystem.h"
#include "Utility/Gtk/CustomMessageDialog.h"
#include "Utility/Logging.h"
#include "support/CommandDoubles.h"
#include "support/DeviceFixtures.h"
#include "support/GtkDriver.h"
#include "support/KeyboardDisplay.h"
#include "support/LoopDevice.h"
#include "support/MapperErrorLines.h"
#include "support/MessageBoxes.h"
#include "support/Observe.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

using namespace quorvin::test;
using ombrix::Device;
using ombrix::DevicePtr;
namespace logging = ombrix::logging;

namespace {

// The directory holds the root of the device's file system.
bool is_mounted_from(const std::string& dir, const std::string& device) {
  struct stat dir_stat {};
  struct stat dev_stat {};
  return ::stat(dir.c_str(), &dir_stat) == 0 && ::stat(device.c_str(), &dev_stat) == 0 &&
         dir_stat.st_dev == dev_stat.st_rdev;
}

std::string errors_logged() {
  return logging::error_log_buffer().value_or("");
}

class DeviceUdisksTest : public GtkTest {
protected:
  void SetUp() override {
    GtkTest::SetUp();
    if (IsSkipped())
      return;
    QUORVIN_REQUIRE_UDISKS();
    doubles_.wrap("udisksctl");
    doubles_.activate();
    scope_ = std::make_unique<DeviceModelScope>();
    window_ = std::make_unique<Gtk::Window>();
    logging::error_log_clear();
  }

  void TearDown() override { logging::error_log_disable(); }

  // A loop device that udisksd knows as it is; none (the failure added)
  // when it cannot be made or udisksd never shows it.
  std::unique_ptr<LoopDevice> make(const LoopDevice::Options& options) {
    std::string why;
    auto loop = LoopDevice::create(options, &why);
    if (loop)
      why = loop->wait_for_udisks();
    if (!why.empty()) {
      ADD_FAILURE() << why;
      return nullptr;
    }
    return loop;
  }

  std::vector<std::vector<std::string>> udisksctl_calls() const {
    std::vector<std::vector<std::string>> argvs;
    for (const RecordedCall& call : doubles_.calls("udisksctl"))
      argvs.push_back(call.argv);
    return argvs;
  }

  CommandDoubles doubles_;
  std::unique_ptr<DeviceModelScope> scope_;
  std::unique_ptr<Gtk::Window> window_;
};

TEST_F(DeviceUdisksTest, MountsAndUnmountsRealDevicesWithHostileLabels) {
  MapperErrorLines mapper;
  for (const std::string label :
       {"a'b$(touch X)", "<b>x</b> & co", "say \"hi\" $HOME", "\xc3\xa9t\xc3\xa9 \xe2\x9c\x93"}) {
    SCOPED_TRACE(label);
    auto loop = make({.label = label});
    ASSERT_NE(loop, nullptr);
    mapper.enumerate([] { Device::get_filesystems(false, true); });
    MessageBoxAnswerer boxes;
    const size_t calls_before = udisksctl_calls().size();

    ASSERT_TRUE(Device::automount_udisks(loop->path(), window_.get()));
    const std::vector<std::string> points = kernel_mount_points(loop->path());
    ASSERT_EQ(points.size(), 1u);
    EXPECT_TRUE(points[0].starts_with("/media/root/")) << points[0];
    EXPECT_TRUE(is_mounted_from(points[0], loop->path())) << points[0];
    ASSERT_EQ(Device::get_device_mount_points(loop->path())->size(), 1u);
    EXPECT_EQ(Device::get_device_mount_points(loop->path())->front()->mount_point, points[0]);

    // Listed in the mounts file: true at once, udisksctl is not asked again.
    EXPECT_TRUE(Device::automount_udisks(loop->path(), window_.get()));
    EXPECT_EQ(kernel_mount_points(loop->path()).size(), 1u);

    ASSERT_TRUE(Device::unmount_udisks(loop->path(), window_.get()));
    EXPECT_TRUE(kernel_mount_points(loop->path()).empty());
    EXPECT_EQ(udisksctl_calls().size(), calls_before + 2);
    EXPECT_EQ(udisksctl_calls()[calls_before], (std::vector<std::string>{"mount", "-b", loop->path()}));
    EXPECT_EQ(udisksctl_calls()[calls_before + 1], (std::vector<std::string>{"unmount", "-b", loop->path()}));
    EXPECT_TRUE(boxes.boxes().empty());
  }
  EXPECT_TRUE(mapper.match(errors_logged()));
}

TEST_F(DeviceUdisksTest, FailedMountShowsItsBoxAndGivesFalse) {
  ScratchDir dir{"quorvin-iso"};
  ASSERT_TRUE(make_iso_image(dir / "disc.iso", "DISC"));
  auto iso = make({.image = dir / "disc.iso"});
  ASSERT_NE(iso, nullptr);
  Device::get_filesystems(false, true);
  // A device that is mounted but not in the cache (enumerated before it
  // was made) is not seen as mounted, so udisksctl runs and refuses.
  auto uncached = make({.label = "uncached"});
  ASSERT_NE(uncached, nullptr);
  ScratchDir mnt{"quorvin-mnt"};
  ASSERT_TRUE(uncached->mount(mnt.path()));
  // udisks refuses it only once it has seen that mount.
  ASSERT_EQ(uncached->wait_for_udisks(), "");
  // A parallel test may have held this device number at the enumeration:
  // the cache must not know the name, whoever had it then.
  auto cache = std::make_shared<ombrix::DeviceList>();
  for (const ombrix::DevicePtr& dev : *Device::device_list)
    if (dev->device != uncached->path())
      cache->push_back(dev);
  Device::device_list = cache;

  struct Case {
    std::string what, device;
  };
  const std::vector<Case> cases = {
      {"iso9660 is not configured in this kernel", iso->path()},
      {"mounted, not in the cache", uncached->path()},
      {"a path with a single quote that names no device", "/dev/it's $(touch X) gone"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MessageBoxAnswerer boxes;
    EXPECT_FALSE(Device::automount_udisks(c.device, window_.get()));
    ASSERT_EQ(boxes.texts(), std::vector<std::string>{"Error\n\nFailed to mount: " + c.device});
    EXPECT_EQ(boxes.boxes()[0].parent, window_.get());
    EXPECT_EQ(udisksctl_calls().back(), (std::vector<std::string>{"mount", "-b", c.device}));
  }
  EXPECT_TRUE(kernel_mount_points(iso->path()).empty());

  // Without a window only false comes back.
  MessageBoxAnswerer boxes;
  EXPECT_FALSE(Device::automount_udisks(iso->path(), nullptr));
  settle(200);
  EXPECT_TRUE(boxes.boxes().empty());
  EXPECT_EQ(udisksctl_calls().size(), cases.size() + 1);
}

// The user at the keyboard closes a real failed mount's box with Return; the
// box opens on a display of the test's own, so the key reaches it alone.
TEST_F(DeviceUdisksTest, ReturnClosesTheFailedMountBox) {
  KeyboardDisplay keyboard;
  QUORVIN_SKIP_UNLESS(keyboard.error());
  ScratchDir dir{"quorvin-iso"};
  ASSERT_TRUE(make_iso_image(dir / "disc.iso", "DISC"));
  auto iso = make({.image = dir / "disc.iso"});
  ASSERT_NE(iso, nullptr);
  Device::get_filesystems(false, true);
  Gtk::Window parent;
  for (const std::string& device : {iso->path(), std::string("/dev/it's $(touch X) \"gone\"")}) {
    SCOPED_TRACE(device);
    ReturnKeyAnswerer boxes(keyboard);
    EXPECT_FALSE(Device::automount_udisks(device, &parent));
    EXPECT_EQ(boxes.texts(), std::vector<std::string>{"Error\n\nFailed to mount: " + device});
    EXPECT_TRUE(boxes.left_open().empty());
    EXPECT_EQ(find_toplevel<ombrix::CustomMessageDialog>(), nullptr);
  }
  EXPECT_TRUE(kernel_mount_points(iso->path()).empty());
}

TEST_F(DeviceUdisksTest, UnmountOfADeviceThatIsNotMountedFails) {
  auto loop = make({.label = "idle"});
  ASSERT_NE(loop, nullptr);
  Device::get_filesystems(false, true);
  const std::vector<std::string> devices = {loop->path(), "/dev/it's not there"};
  for (const std::string& device : devices) {
    SCOPED_TRACE(device);
    MessageBoxAnswerer boxes;
    EXPECT_FALSE(Device::unmount_udisks(device, window_.get()));
    EXPECT_EQ(boxes.texts(), std::vector<std::string>{"Error\n\nFailed to unmount: " + device});
    EXPECT_EQ(udisksctl_calls().back(), (std::vector<std::string>{"unmount", "-b", device}));
  }
  MessageBoxAnswerer boxes;
  EXPECT_FALSE(Device::unmount_udisks(loop->path(), nullptr));
  settle(200);
  EXPECT_TRUE(boxes.boxes().empty());
}

TEST_F(DeviceUdisksTest, EmptyDeviceNameGivesFalseAndOneErrorLine) {
  MessageBoxAnswerer boxes;
  EXPECT_FALSE(Device::automount_udisks("", window_.get()));
  EXPECT_EQ(errors_logged(), "Device name is empty!\n");
  logging::error_log_clear();
  EXPECT_FALSE(Device::unmount_udisks("", window_.get()));
  EXPECT_EQ(errors_logged(), "Device name is empty!\n");
  settle(200);
  EXPECT_TRUE(boxes.boxes().empty());
  EXPECT_TRUE(udisksctl_calls().empty());
}

TEST_F(DeviceUdisksTest, AttachesAnImageReadOnlyWhateverItsPathHolds) {
  ScratchDir dir{"quorvin-iso"};
  MapperErrorLines mapper;
  for (const std::string name : {"plain.iso", "it's mapped as disc.iso", "a as b as c.iso"}) {
    SCOPED_TRACE(name);
    const std::string image = dir / name;
    ASSERT_TRUE(make_iso_image(image, "QUORVIN"));
    ImageLoops attached(image);
    std::string out;
    DevicePtr loop;
    // Once attached, the devices are read again.
    {
      const LoopNumbersLock numbers; // udisksd takes one for the image
      ASSERT_EQ(numbers.error(), "");
      mapper.enumerate(
          [&] { out = stdout_of([&] { loop = Device::automount_udisks_iso(image, window_.get()); }); });
    }
    ASSERT_EQ(attached.devices().size(), 1u);
    const std::string device = attached.devices()[0];
    ASSERT_NE(loop, nullptr);
    EXPECT_EQ(loop->device, device);
    EXPECT_TRUE(loop->read_only);
    EXPECT_TRUE(ImageLoops::read_only(device));
    EXPECT_EQ(loop->type, "loop");
    EXPECT_EQ(loop->fstype, "iso9660");
    EXPECT_EQ(Device::get_device_by_name(device), loop) << "the cache holds the new device";
    EXPECT_NE(out.find("Mapped file " + image + " as " + device + "."), std::string::npos) << out;
    EXPECT_NE(out.find("loop_device: " + device + "\n"), std::string::npos) << out;
    EXPECT_EQ(udisksctl_calls().back(), (std::vector<std::string>{"loop-setup", "-r", "-f", image}));
  }
  EXPECT_TRUE(mapper.match(errors_logged()));
}

TEST_F(DeviceUdisksTest, NoImageNoAttach) {
  ScratchDir dir{"quorvin-iso"};
  const std::vector<std::string> paths = {dir / "missing.iso", dir.path()};
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    logging::error_log_clear();
    EXPECT_EQ(Device::automount_udisks_iso(path, window_.get()), nullptr);
    EXPECT_EQ(errors_logged(), "Could not find file: " + path + "\n");
  }
  EXPECT_TRUE(udisksctl_calls().empty());
}

TEST_F(DeviceUdisksTest, RefusedAttachGivesNone) {
  // A file that is no image: udisks refuses it, and nothing more is logged here.
  EXPECT_EQ(Device::automount_udisks_iso("/dev/null", window_.get()), nullptr);
  EXPECT_EQ(udisksctl_calls().back(), (std::vector<std::string>{"loop-setup", "-r", "-f", "/dev/null"}));
  EXPECT_EQ(errors_logged(), "");
  // An answer without " as " (a udisksctl that words it otherwise): the
  // device cannot be told.
  ScratchDir dir{"quorvin-iso"};
  const std::string image = dir / "disc.iso";
  ASSERT_TRUE(make_iso_image(image, "X"));
  doubles_.add("udisksctl", {.std_out = "Mapped file somewhere\n", .record_input = false});
  EXPECT_EQ(Device::automount_udisks_iso(image, window_.get()), nullptr);
  EXPECT_EQ(errors_logged(), "Could not determine loop device\n");
}

} // namespace
