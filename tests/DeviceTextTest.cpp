// The description texts, the tooltip, the display name and the debug tables.
#include "Utility/Device/Device.h"
#include "Utility/Logging.h"
#include "support/CapturedStdout.h"
#include "support/DeviceFixtures.h"

#include <gtest/gtest.h>

using namespace quorvin::test;
using ombrix::Device;
using ombrix::DevicePtr;

namespace {

// A chain of disk, partition and opened container. The parent links are weak, so it is the members
// here that keep the parents alive. The container has no size, label, type or UUID, which lets the
// tests see how empty fields are shown.
struct Records {
  DevicePtr disk = Device::create();
  DevicePtr part = Device::create();
  DevicePtr crypt = Device::create();
  Records() {
    disk->type = "disk";
    disk->kname = "sda";
    disk->device = "/dev/sda";
    disk->vendor = "ATA";
    disk->model = "Samsung SSD";
    disk->serial = "S3Z";
    disk->revision = "1B6Q";
    disk->size_bytes = 500107862016;
    part->type = "part";
    part->kname = "sda1";
    part->pkname = "sda";
    part->device = "/dev/sda1";
    part->label = "Data";
    part->fstype = "ext4";
    part->uuid = "0a1b";
    part->size_bytes = 500107862016;
    part->parent = disk;
    crypt->type = "crypt";
    crypt->kname = "dm-0";
    crypt->pkname = "sda1";
    crypt->device = "/dev/dm-0";
    crypt->mapped_name = "sda1_crypt";
    crypt->parent = part;
  }
};

TEST(DeviceTextTest, OneLineDescriptions) {
  Records r;
  // 500107862016 bytes are shown in decimal units, rounded to 500 GB here and to 500.1 GB in the
  // tooltip. The plain form is the same text without the bold tags.
  EXPECT_EQ(r.disk->description_formatted(), "<b>sda</b> ~ ATA Samsung SSD (500 GB)");
  EXPECT_EQ(r.disk->description(), "sda ~ ATA Samsung SSD (500 GB)");
  // The simple form drops the kernel name for a disk, but a partition keeps it, since it may have
  // nothing else to be known by.
  EXPECT_EQ(r.disk->description_simple_formatted(), "ATA Samsung SSD (500 GB)");
  EXPECT_EQ(r.part->description_formatted(), "<b>sda1</b> (Data) ~ ext4 (500 GB)");
  EXPECT_EQ(r.part->description_simple(), "sda1 (Data) ~ ext4 (500 GB)");
  EXPECT_EQ(r.crypt->description_simple(), "dm-0 (sda1)");

  DevicePtr bare = Device::create();
  bare->type = "part";
  bare->kname = "sdb1";
  // Missing parts take their brackets and separators with them, so no stray "~" or "()" is left.
  EXPECT_EQ(bare->description_simple(), "sdb1");

  r.disk->vendor.clear();
  r.disk->model.clear();
  // With neither vendor nor model the size alone makes the text, and without a size the simple
  // form is empty. The formatted form still has the name and its separator.
  EXPECT_EQ(r.disk->description_simple(), "500 GB Device");
  r.disk->size_bytes = 0;
  EXPECT_EQ(r.disk->description_simple(), "");
  EXPECT_EQ(r.disk->description_formatted(), "<b>sda</b> ~");

  r.part->label = "<b>x</b> & <i>y</i>";
  // The bold tags are stripped from the finished text, so those inside the label go too, while the
  // italic tags and the ampersand stay.
  EXPECT_EQ(r.part->description_simple(), "sda1 (x & <i>y</i>) ~ ext4 (500 GB)");
}

TEST(DeviceTextTest, UsageAndFree) {
  Records r;
  // A used size of 0 counts as unknown, so both texts are empty although the total size is set.
  EXPECT_EQ(r.part->description_usage(), "");
  EXPECT_EQ(r.part->description_free(), "");
  r.part->size_bytes = 500100000000;
  r.part->used_bytes = 12300000000;
  // 12.3 of 500.1 is 2.46 percent, shown as 2.
  EXPECT_EQ(r.part->description_usage(), "12.3 GB / 500.1 GB used (2%)");
  // Free is the size less the used bytes, 500.1 - 12.3 = 487.8; available_bytes is still 0 here
  // and plays no part.
  EXPECT_EQ(r.part->description_free(), "487.8 / 500.1 GB free");
  // The full text starts with the device path and includes the UUID; the free variant uses the
  // kernel name and leaves the UUID out.
  EXPECT_EQ(r.part->description_full(), "/dev/sda1 (Data) ~ 0a1b ~ ext4 ~ 12.3 GB / 500.1 GB used (2%)");
  EXPECT_EQ(r.part->description_full_free(), "sda1 (Data) ~ ext4 ~ 487.8 / 500.1 GB free");
  r.part->used_bytes = 0;
  EXPECT_EQ(r.part->description_full(), "/dev/sda1 (Data) ~ 0a1b ~ ext4");
  EXPECT_EQ(r.part->description_full_free(), "sda1 (Data) ~ ext4");

  EXPECT_EQ(r.disk->description_full_free(), "Samsung SSD ATA (500.1 GB Disk)") << "model before vendor";
  r.disk->vendor.clear();
  r.disk->model.clear();
  r.disk->size_bytes = 0;
  EXPECT_EQ(r.disk->description_full_free(), "0 B Disk");
}

TEST(DeviceTextTest, Tooltips) {
  Records r;
  EXPECT_EQ(r.disk->tooltip_text(),
            "<tt>Device         : /dev/sda\nVendor         : ATA\nModel          : Samsung SSD\n"
            "Serial         : S3Z\nRevision       : 1B6Q\nSize           : 500.1 GB\n</tt>");
  // The size stays 0 and is shown as N/A, yet the used size is still printed. Rows such as UUID
  // and Label appear even when they are empty.
  r.crypt->used_bytes = 1500000000;
  r.crypt->system_name = "sys";
  EXPECT_EQ(
      r.crypt->tooltip_text(),
      "<tt>Device         : /dev/dm-0 \u2192 sda1_crypt\nParent Device  : /dev/sda1\nUUID           : \n"
      "Type           : crypt\nFilesystem     : \nLabel          : \nSize           : N/A\n"
      "Used           : 1.5 GB\nSystem         : sys\n</tt>");
  // Without a parent the whole row is left out, rather than shown empty.
  DevicePtr orphan = Device::create();
  orphan->type = "loop";
  EXPECT_EQ(orphan->tooltip_text().find("Parent Device"), std::string::npos);
}

TEST(DeviceTextTest, DisplayNames) {
  Records r;
  struct Case {
    DevicePtr dev;
    bool short_name, label, parent, alias;
    std::string text;
  };
  // The partition shows no parent although the flag is set, while the container does. The
  // container has no label, so that flag adds no empty brackets. For the disk the name is followed
  // by the simple description.
  const std::vector<Case> cases = {
      {r.part, true, true, true, true, "sda1(Data)"},
      {r.part, false, false, false, false, "/dev/sda1"},
      {r.crypt, true, true, true, true, "dm-0(sda1)(sda1_crypt)"},
      {r.crypt, false, true, false, true, "/dev/dm-0(sda1_crypt)"},
      {r.disk, true, true, true, true, "sda ATA Samsung SSD (500 GB)"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.dev->display_name(c.short_name, c.label, c.parent, c.alias), c.text);
}

TEST(DeviceTextTest, DebugTablesGoOutOnlyAsDebugLines) {
  Records r;
  r.part->used_bytes = 2048;
  r.part->mount_points->push_back(ombrix::MountEntry::create(r.part, "/data", "rw"));
  // Empty options still give a line, which then ends right after the arrow.
  r.part->mount_points->push_back(ombrix::MountEntry::create(r.part, "/again", ""));
  ombrix::DeviceList list = {r.part};
  // The flag is global to the process, so it is put back after use; otherwise later tests would
  // print debug lines.
  const bool saved = ombrix::logging::log_debug_to_console;
  std::string quiet, shown;
  {
    CapturedStdout out;
    ombrix::logging::log_debug_to_console = false;
    Device::print_device_list(list);
    quiet = out.text();
  }
  {
    CapturedStdout out;
    ombrix::logging::log_debug_to_console = true;
    Device::print_device_list(list);
    Device::print_device_mounts(list);
    Device::print_device_disk_space(list);
    ombrix::logging::log_debug_to_console = saved;
    shown = out.text();
  }
  EXPECT_EQ(quiet, "");
  // The columns have fixed widths, so the blanks in these expected texts are part of what is
  // checked.
  EXPECT_NE(shown.find("D: device       ,pkname ,kname ,uuid                                 ,mapped_name\n"),
            std::string::npos);
  EXPECT_NE(shown.find("D: " + std::string(100, '-') + "\n"), std::string::npos);
  EXPECT_NE(shown.find("D: /dev/sda1    ,sda   ,sda1  ,0a1b                                 ,\n"),
            std::string::npos);
  // The device and its mounts go out as one message of several lines, so the "D: " prefix stands
  // only before the first.
  EXPECT_NE(shown.find("D: /dev/sda1       \n    /data ->  rw\n    /again -> \n"), std::string::npos);
  // This table uses binary units, unlike the descriptions: 500107862016 / 1024^3 gives 465.8 GiB.
  // Available is the stored 0, not the size less the used bytes, and 2048 bytes of the whole round
  // to 0%.
  EXPECT_NE(
      shown.find(
          "D: /dev/sda1       ext4               465.8 GiB         2.0 KiB             0 B         0%\n"),
      std::string::npos)
      << shown;
}

TEST(DeviceTextTest, AllListsPrintFourSectionsOfTheMachine) {
  SampleMachine machine;
  const bool saved = ombrix::logging::log_debug_to_console;
  std::string shown;
  {
    CapturedStdout out;
    ombrix::logging::log_debug_to_console = true;
    Device::print_all_lists();
    // Restored before the checks, because a failed ASSERT leaves the test at once and would skip
    // it.
    ombrix::logging::log_debug_to_console = saved;
    shown = out.text();
  }
  size_t at = 0;
  // Each search starts behind the previous heading, so the four have to appear in this order.
  for (const char* heading : {"\n> get_block_devices()\n", "\n> get_mounted_filesystems_using_mtab()\n",
                              "\n> get_disk_space_using_df()\n", "\n> get_filesystems()\n"}) {
    const size_t found = shown.find(heading, at);
    ASSERT_NE(found, std::string::npos) << heading;
    at = found + 1;
  }
  // The last section prints the list with mounts merged (but no space) in all three tables.
  const std::string last = shown.substr(at);
  EXPECT_NE(last.find("D: /dev/dm-0       \n    /home ->  rw,relatime\n"), std::string::npos) << last;
  // 93.1 GiB is the size from lsblk; the 98000000000 bytes from df would print as 91.3 GiB.
  EXPECT_NE(
      last.find(
          "D: /dev/dm-1       ext4                93.1 GiB             0 B             0 B         0%\n"),
      std::string::npos)
      << last;
  // Four sections need just two enumerations, since the mounts and df sections look up their UUIDs
  // in the list already cached.
  EXPECT_EQ(machine.doubles.calls("lsblk").size(), 3u) << "the feature test and two enumerations";
}

} // namespace
