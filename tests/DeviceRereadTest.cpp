// Mount-point queries and the re-reading of one device, on the recorded
// machine.
#include "Utility/Device/Device.h"
#include "support/DeviceFixtures.h"

#include <gtest/gtest.h>

using namespace quorvin::test;
using ombrix::Device;
using ombrix::DevicePtr;

namespace {

// Keeps the order of the list, so comparing the result also checks which mount comes first.
std::vector<std::string> paths(const ombrix::MountEntryList& entries) {
  std::vector<std::string> result;
  for (const auto& entry : entries)
    result.push_back(entry->mount_point);
  return result;
}

TEST(DeviceRereadTest, MountPointsByPathOrUuid) {
  SampleMachine machine;
  EXPECT_TRUE(Device::get_device_mount_points("/dev/sda1")->empty()) << "before any enumeration";
  // Supplies the UUIDs that the lookups go by. The lsblk list by itself gives sda1 just /boot, so
  // the two-path answers below need the mounts file as well.
  Device::get_block_devices_using_lsblk();
  struct Case {
    std::string arg;
    std::vector<std::string> mounts;
  };
  const std::vector<Case> cases = {
      {"/dev/sda1", {"/media/user/with blank\ttab\\back\nnl", "/boot"}},
      {"1111-aaaa", {"/media/user/with blank\ttab\\back\nnl", "/boot"}},
      {"/dev/dm-0", {"/home"}},
      {"/dev/mapper/sda2_crypt", {}}, // the cache holds /dev/dm-0, and the path is not resolved
      {"sda1", {}},
      {"/dev/loop0", {}}, // mounted over
      {"/dev/sda", {}},
      {"", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(paths(*Device::get_device_mount_points(c.arg)), c.mounts) << c.arg;
    // Mounted means that at least one visible mount point is left: /dev/loop0 is in the mounts
    // file but covered by a later mount, so it counts as not mounted.
    EXPECT_EQ(Device::device_is_mounted(c.arg), !c.mounts.empty()) << c.arg;
  }
}

TEST(DeviceRereadTest, MountPointInUseIsAPrefixTest) {
  SampleMachine machine;
  EXPECT_FALSE(Device::mount_point_in_use("")) << "nothing has a UUID before an enumeration";
  Device::get_block_devices_using_lsblk();
  // The argument is compared with the start of the mount paths, so /bo matches /boot, and the
  // empty text matches as soon as one path is known. /proc has no UUID and /snap/core/1 is covered
  // by a later mount, so neither is found.
  for (const auto& [dir, in_use] : std::vector<std::pair<std::string, bool>>{{"/boot", true},
                                                                             {"/bo", true},
                                                                             {"/media/user/with", true},
                                                                             {"", true},
                                                                             {"/snap/core/1", false},
                                                                             {"/proc", false},
                                                                             {"/nothing", false}})
    EXPECT_EQ(Device::mount_point_in_use(dir), in_use) << dir;
}

TEST(DeviceRereadTest, CopySharesListsAndParentButKeepsOrder) {
  SampleMachine machine;
  ombrix::DeviceListPtr list = Device::get_filesystems(true, true);
  DevicePtr target = Device::create();
  target->order = 42;
  // A reference into the list, so the change to source further down alters the list's own record,
  // not a copy.
  const DevicePtr& source = (*list)[3];
  target->copy_fields_from(*source);
  EXPECT_EQ(target->order, 42);
  EXPECT_EQ(target->device, "/dev/dm-0");
  EXPECT_EQ(target->mapped_name, "sda2_crypt");
  EXPECT_EQ(target->used_bytes, 300000000);
  // Pointers are compared here, not contents: after the copy both devices hold the same list
  // object, so a mount added through one shows in the other.
  EXPECT_EQ(target->mount_points, source->mount_points);
  EXPECT_EQ(target->symlinks, source->symlinks);
  EXPECT_EQ(target->children, source->children);
  // The parent link is weak and resolves here because the list still owns the container.
  EXPECT_EQ(target->parent.lock(), (*list)[2]);
  source->device = "changed";
  EXPECT_EQ(target->device, "/dev/dm-0") << "texts are copied";
}

TEST(DeviceRereadTest, QueryChangesMatchesByUuidOrPathAndKeepsOrder) {
  SampleMachine machine;
  ombrix::DeviceListPtr old = Device::get_filesystems(true, true);
  DevicePtr luks = (*old)[2];
  DevicePtr disk = (*old)[0];
  // Two marks with opposite fates: the order has to survive the refresh, while the label has to be
  // overwritten by the fresh record.
  luks->order = 77;
  luks->label = "stale";

  // The container has been opened meanwhile: the fresh list holds its mapping as a child.
  EXPECT_EQ(luks->query_changes(false), luks);
  EXPECT_EQ(luks->order, 77);
  EXPECT_EQ(luks->label, "");
  ASSERT_EQ(luks->children->size(), 1u);
  EXPECT_EQ(luks->children->front()->mapped_name, "sda2_crypt");
  EXPECT_NE(Device::device_list, old) << "the cache is replaced";

  DevicePtr boot = (*old)[1];
  // Filled by df in the first enumeration. The refresh without space takes it back to 0, and the
  // size returns from df's 990000001 to lsblk's 1000000000.
  ASSERT_EQ(boot->used_bytes, 100000001);
  boot->query_changes(false);
  EXPECT_EQ(boot->used_bytes, 0) << "without space the fresh list has none";
  EXPECT_EQ(boot->size_bytes, 1000000000);
  boot->query_changes(true);
  EXPECT_EQ(boot->used_bytes, 100000001);

  disk->model = "stale";
  disk->query_changes(false); // no UUID: matched by device path
  EXPECT_EQ(disk->model, "Samsung SSD");

  DevicePtr gone = Device::create();
  gone->device = "/dev/sdz";
  gone->label = "kept";
  // With no match the same record comes back unchanged; it is neither cleared nor replaced by
  // null.
  EXPECT_EQ(gone->query_changes(true), gone);
  EXPECT_EQ(gone->label, "kept");
}

TEST(DeviceRereadTest, QueryDiskSpaceCopiesOnlyTheSizes) {
  SampleMachine machine;
  ombrix::DeviceListPtr list = Device::get_filesystems(false, false);
  DevicePtr home = (*list)[3];
  // Marks a field that the call must leave alone, unlike query_changes, which replaces the label
  // too.
  home->label = "mine";
  home->query_disk_space();
  EXPECT_EQ(machine.doubles.calls("df").back().argv,
            (std::vector<std::string>{"-T", "-B1", "--", "/dev/dm-0"}));
  EXPECT_EQ(home->size_bytes, 900000000);
  EXPECT_EQ(home->used_bytes, 300000000);
  EXPECT_EQ(home->available_bytes, 550000000);
  EXPECT_EQ(home->label, "mine");
  DevicePtr disk = (*list)[0];
  disk->query_disk_space();
  EXPECT_EQ(disk->used_bytes, 0) << "no UUID, no match";
}

} // namespace
