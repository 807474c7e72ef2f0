// The Device and MountEntry records: a new record, the computed properties,
// the predicates and the lsblk feature test.
#include "Utility/Device/Device.h"
#include "support/DeviceFixtures.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace quorvin::test;
using ombrix::Device;
using ombrix::DevicePtr;
using ombrix::MountEntry;

namespace {

// Sets only these four fields; the rest keep the defaults of create(), including lists that are
// allocated but empty. create() also runs the lsblk feature test as long as that has no result.
DevicePtr with(const std::string& type, const std::string& fstype, int64_t size = 0, int64_t used = 0) {
  DevicePtr dev = Device::create();
  dev->type = type;
  dev->fstype = fstype;
  dev->size_bytes = size;
  dev->used_bytes = used;
  return dev;
}

TEST(DeviceRecordTest, ANewRecordIsEmpty) {
  DevicePtr dev = Device::create();
  // Goes through pointers to the fields, so one loop covers them; a new text field has to be added
  // to this list by hand.
  for (const std::string* field :
       {&dev->device, &dev->name, &dev->kname, &dev->pkname, &dev->mapped_name, &dev->uuid, &dev->label,
        &dev->type, &dev->fstype, &dev->vendor, &dev->model, &dev->serial, &dev->revision, &dev->system_name})
    EXPECT_EQ(*field, "");
  EXPECT_EQ(dev->order, -1);
  EXPECT_EQ(dev->size_bytes, 0);
  EXPECT_EQ(dev->used_bytes, 0);
  EXPECT_EQ(dev->available_bytes, 0);
  EXPECT_FALSE(dev->removable);
  EXPECT_FALSE(dev->read_only);
  // The three lists must exist even when empty, because callers dereference them without a check.
  // This is an assertion since the next line does the same.
  ASSERT_TRUE(dev->mount_points && dev->symlinks && dev->children);
  EXPECT_TRUE(dev->mount_points->empty() && dev->symlinks->empty() && dev->children->empty());
  EXPECT_FALSE(dev->has_parent());
  EXPECT_FALSE(dev->get_is_mounted());
  EXPECT_EQ(dev->get_used_percent(), 0.0) << "size 0 is 0% used, not nan";
  EXPECT_EQ(dev->get_used_percent_text(), "0%");
}

TEST(DeviceRecordTest, SizeTextsAndUsage) {
  struct Case {
    int64_t size, used;
    std::string size_text, used_text, free_text;
    int64_t free_bytes;
    std::string percent;
  };
  // Units are decimal and switch at 1000000000 bytes: one byte less is still shown in MB and
  // rounds up to 1000.0. With nothing used, the used and free texts are empty and free bytes are
  // 0, not the full size. Otherwise free is size minus used, 500.1 - 12.3 = 487.8 GB, and 12.3 /
  // 500.1 is 2.46%, shown as 2%.
  const std::vector<Case> cases = {
      {999999999, 0, "1000.0 MB", "", "", 0, "0%"},
      {1000000000, 0, "1.0 GB", "", "", 0, "0%"},
      {0, 0, "0.0 MB", "", "", 0, "0%"},
      {500000000000, 0, "500.0 GB", "", "", 0, "0%"},
      {500100000000, 12300000000, "500.1 GB", "12.3 GB", "487.8 GB", 487800000000, "2%"},
      {0, 5000, "0.0 MB", "0.0 GB", "-0.0 GB", -5000, "0%"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    DevicePtr dev = with("part", "ext4", c.size, c.used);
    // A value that matches no expected free_bytes, so a get_free_bytes that read this field would
    // fail the test.
    dev->available_bytes = 1;
    EXPECT_EQ(dev->get_size(), c.size_text);
    EXPECT_EQ(dev->get_used(), c.used_text);
    EXPECT_EQ(dev->get_free(), c.free_text);
    EXPECT_EQ(dev->get_free_bytes(), c.free_bytes) << "not df's available bytes";
    EXPECT_EQ(dev->get_used_percent_text(), c.percent);
    // Guards the division for the rows with size 0, where the result would otherwise be nan or
    // infinite.
    EXPECT_TRUE(std::isfinite(dev->get_used_percent()));
  }
}

// Builds the chain sda, sda5, dm-0 by hand. parent is a weak pointer, so the local variables must
// live until the last check.
TEST(DeviceRecordTest, NamesWithAliasAndParent) {
  DevicePtr disk = with("disk", "");
  disk->kname = "sda";
  DevicePtr part = with("part", "luks");
  part->kname = "sda5";
  part->pkname = "sda";
  part->device = "/dev/sda5";
  part->parent = disk;
  DevicePtr crypt = with("crypt", "ext4");
  crypt->kname = "dm-0";
  crypt->pkname = "sda5";
  crypt->device = "/dev/dm-0";
  crypt->mapped_name = "sda5_crypt";
  crypt->parent = part;

  EXPECT_EQ(part->get_short_name_with_parent(), "sda5") << "a disk parent is not shown";
  EXPECT_EQ(part->get_device_name_with_parent(), "/dev/sda5");
  // A partition as parent is shown in parentheses, unlike the disk above sda5.
  EXPECT_EQ(crypt->get_short_name_with_parent(), "dm-0 (sda5)");
  EXPECT_EQ(crypt->get_device_name_with_parent(), "/dev/dm-0 (sda5)");
  EXPECT_EQ(crypt->get_full_name_with_parent(), "/dev/dm-0 (sda5)");
  // The alias comes from mapped_name and takes the place of the parent in the parentheses; with no
  // mapped_name, as for sda5 below, nothing is added.
  EXPECT_EQ(crypt->get_full_name_with_alias(), "/dev/dm-0 (sda5_crypt)");
  EXPECT_EQ(crypt->get_short_name_with_alias(), "dm-0 (sda5_crypt)");
  EXPECT_EQ(part->get_short_name_with_alias(), "sda5");
}

TEST(DeviceRecordTest, Predicates) {
  struct Case {
    std::string type, fstype;
    bool linux_fs, encrypted, on_encrypted, lvm;
  };
  // Matching is exact and depends on case: Ext4 is no Linux type, and neither are crypto_LUKS and
  // LVM2_member, though luks and lvm2_member are. Both LUKS spellings count as encrypted, but only
  // on a partition: the disk row with luks does not. Plain lvm2 is not an LVM partition; both
  // member spellings are.
  const std::vector<Case> cases = {
      {"part", "luks", true, true, false, false},         {"part", "crypto_LUKS", false, true, false, false},
      {"crypt", "ext4", true, false, true, false},        {"part", "lvm2", true, false, false, false},
      {"part", "LVM2_member", false, false, false, true}, {"part", "lvm2_member", true, false, false, true},
      {"disk", "luks", true, false, false, false},        {"part", "vfat", false, false, false, false},
      {"part", "Ext4", false, false, false, false},       {"lvm", "btrfs", true, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type + "/" + c.fstype);
    DevicePtr dev = with(c.type, c.fstype);
    EXPECT_EQ(dev->has_linux_filesystem(), c.linux_fs);
    EXPECT_EQ(dev->is_encrypted_partition(), c.encrypted);
    EXPECT_EQ(dev->is_on_encrypted_partition(), c.on_encrypted);
    EXPECT_EQ(dev->is_lvm_partition(), c.lvm);
  }
}

TEST(DeviceRecordTest, FirstLinuxChildAndChildren) {
  DevicePtr disk = with("disk", "");
  // Without children the answer is a null pointer.
  EXPECT_EQ(disk->first_linux_child(), nullptr);
  DevicePtr fat = with("part", "vfat");
  DevicePtr ext = with("part", "ext4");
  DevicePtr xfs = with("part", "xfs");
  // The order decides: vfat is passed over and ext4 is returned because it stands before xfs,
  // which would also qualify.
  disk->children->assign({fat, ext, xfs});
  EXPECT_TRUE(disk->has_children());
  EXPECT_EQ(disk->first_linux_child(), ext);
}

TEST(DeviceRecordTest, MountedAtPathWithSubvolumes) {
  DevicePtr dev = with("part", "btrfs");
  auto add = [&](const std::string& path, const std::string& options) {
    dev->mount_points->push_back(MountEntry::create(dev, path, options));
  };
  // Two entries share /srv, so a lookup that stopped at the first matching path would miss the
  // subvolume of the second.
  add("/srv", "rw,subvol=/other");
  add("/srv", "rw,relatime,subvol=/datasets,space_cache");
  add("/mnt", "rw,subvol=data");
  struct Case {
    std::string subvol, path;
    bool mounted;
  };
  // Path and subvolume must match within one entry: other is mounted at /srv, so asking for it at
  // /mnt gives false. An empty subvolume accepts any entry at the path.
  const std::vector<Case> cases = {
      {"data", "/srv", true}, // a substring test: subvol=/datasets counts, after a non-matching entry
      {"", "/srv", true},     {"data", "/mnt", true}, {"other", "/mnt", false},
      {"", "/media", false},  {"x", "/srv", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(dev->is_mounted_at_path(c.subvol, c.path), c.mounted) << c.subvol << " at " << c.path;
  EXPECT_TRUE(dev->get_is_mounted());
}

TEST(DeviceRecordTest, MountEntrySubvolumeAndLookup) {
  struct Case {
    std::string options, subvol;
  };
  // The name runs from subvol= to the next comma and is trimmed. A missing or empty option gives
  // an empty string, and of two options the first counts.
  for (const Case& c : std::vector<Case>{{"rw,relatime,subvol=/data,space_cache", "/data"},
                                         {"rw,relatime", ""},
                                         {"subvol=", ""},
                                         {"ro,subvol=  spaced  ", "spaced"},
                                         {"subvol=/a,subvol=/b", "/a"}})
    EXPECT_EQ(MountEntry(nullptr, "/x", c.options).subvolume_name(), c.subvol) << c.options;

  ombrix::MountEntryList entries = {MountEntry::create(nullptr, "/a", "1"),
                                    MountEntry::create(nullptr, "/b", "2"),
                                    MountEntry::create(nullptr, "/b", "3")};
  // Of two entries for the same path the first is returned; the pointer comparison tells them
  // apart.
  EXPECT_EQ(MountEntry::find_entry_by_mount_point(entries, "/b"), entries[1]);
  // Paths are compared as plain text, so a trailing slash is enough to miss.
  EXPECT_EQ(MountEntry::find_entry_by_mount_point(entries, "/b/"), nullptr);
  EXPECT_EQ(MountEntry::find_entry_by_mount_point(entries, ""), nullptr);
}

TEST(DeviceRecordTest, RecordsKeepNoCycleAlive) {
  // Parents own their children, while the links back, from child to parent and from mount entry to
  // device, must not own. If one of them did, leaving the block would not free the records and
  // expired() would be false.
  std::weak_ptr<Device> gone_parent;
  std::weak_ptr<Device> gone_child;
  {
    DevicePtr parent = with("part", "luks");
    DevicePtr child = with("crypt", "ext4");
    child->parent = parent;
    parent->children->push_back(child);
    child->mount_points->push_back(MountEntry::create(child, "/home", ""));
    gone_parent = parent;
    gone_child = child;
  }
  EXPECT_TRUE(gone_parent.expired());
  EXPECT_TRUE(gone_child.expired());
}

TEST(DeviceRecordTest, FeatureTestRunsUntilItHasAResult) {
  struct Case {
    std::string out;
    int exit_code;
    std::string version;
    bool ancient;
    // Two records are created per case. Once the version text is filled, the second makes no call;
    // "ancient" counts as a result too, so a failing lsblk is not asked again.
    size_t calls_after_two;
  };
  const std::vector<Case> cases = {
      {"HOTPLUG=\"0\"\n", 0, "HOTPLUG=\"0\"\n", false, 1},
      {"", 1, "ancient", true, 1},
      {"", 0, "", false, 2}, // empty output: no result yet, the next record runs it again
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    // Made anew for each case because the version is static: a result left from the case before
    // would keep create() from calling lsblk, and the counts would be wrong.
    DeviceModelScope scope;
    CommandDoubles doubles;
    doubles.add("lsblk", {.std_out = c.out, .exit_code = c.exit_code});
    // Has to come before the first create(), which would otherwise reach the real lsblk.
    doubles.activate();
    Device::create();
    Device::create();
    EXPECT_EQ(Device::lsblk_version, c.version);
    EXPECT_EQ(Device::lsblk_is_ancient, c.ancient);
    std::vector<RecordedCall> calls = doubles.calls("lsblk");
    // Asserted before calls[0] is read, which would be out of range with no recorded call.
    ASSERT_EQ(calls.size(), c.calls_after_two);
    EXPECT_EQ(calls[0].argv, (std::vector<std::string>{"--bytes", "--pairs", "--output",
                                                       "HOTPLUG,PKNAME,VENDOR,SERIAL,REV"}));
  }
}

TEST(DeviceRecordTest, FeatureTestWithoutLsblkMeansAncient) {
  DeviceModelScope scope;
  // With no lsblk to be found in PATH, the command cannot start at all; the outcome must equal
  // that of an lsblk that exits with an error.
  ScopedEnv path("PATH", "/nonexistent");
  Device::test_lsblk_version();
  EXPECT_TRUE(Device::lsblk_is_ancient);
  EXPECT_EQ(Device::lsblk_version, "ancient");
}

} // namespace
