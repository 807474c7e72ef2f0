// Lookups by device path and UUID in a list and in the device cache, and the
// resolution of /dev/mapper and /dev/disk aliases, on the recorded machine.
#include "Utility/Device/Device.h"
#include "Utility/Device/DeviceScan.h"
#include "support/DeviceFixtures.h"

#include <glib.h>
#include <gtest/gtest.h>

using namespace quorvin::test;
using ombrix::Device;
using ombrix::DevicePtr;

namespace {

// Checks device lookups on a faked /dev tree and on a recorded machine, without touching real
// devices. The alias tests plant links and compare the paths that come out, first from
// resolve_device_name and then from the link table that enumerate fills. The cache tests call
// get_block_devices_using_lsblk before they look anything up, because the getters by name and by
// UUID answer from the records that call leaves behind. The helpers that take a list search only
// what they are handed.
TEST(DeviceLookupTest, AliasesResolveOneLevelToKernelPaths) {
  DeviceModelScope scope;
  FakeDevTree dev;
  dev.node("sda1");
  dev.node("mapper/control");
  dev.link("mapper/sda5_crypt", "../dm-0");
  dev.link("mapper/odd", "dm-7");
  dev.link("disk/by-uuid/0a1b", "../../sda1");
  dev.link("disk/by-id/ata-X-part1", "../../sda1");
  dev.link("disk/by-label/a'b$(touch X)", "../../sdb2");
  // The target is another alias, not a kernel name, so the expected answer is the alias unchanged.
  dev.link("disk/by-uuid/chain", "../by-label/x");
  struct Case {
    std::string alias, resolved;
  };
  // From /dev/disk/by-uuid, "../../sda1" climbs two levels and gives /dev/sda1. The tree has no
  // sdb2 node, yet its label still resolves: the link's text decides, not whether the target
  // exists.
  const std::vector<Case> cases = {
      {"/dev/mapper/sda5_crypt", "/dev/dm-0"},
      {"/dev/disk/by-uuid/0a1b", "/dev/sda1"},
      {"/dev/disk/by-id/ata-X-part1", "/dev/sda1"},
      {"/dev/disk/by-label/a'b$(touch X)", "/dev/sdb2"},
      {"/dev/sda1", "/dev/sda1"},
      {"/dev/mapper/control", "/dev/mapper/control"}, // no link
      {"/dev/mapper/odd", "/dev/mapper/odd"},         // a target of another shape
      {"/dev/disk/by-uuid/chain", "/dev/disk/by-uuid/chain"},
      {"/dev/disk/by-uuid/missing", "/dev/disk/by-uuid/missing"},
      {"sda1", "sda1"},
      {"", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Device::resolve_device_name(c.alias), c.resolved) << c.alias;
}

// The df and mounts-file readers of get_filesystems resolve aliases through
// the /dev/mapper links that its enumeration read: every answer is the one
// resolve_device_name gives, for the links read, for a link made after the
// read and for aliases that name no entry.
TEST(DeviceLookupTest, MapperLinksReadOnceResolveAsResolveDeviceName) {
  DeviceModelScope scope;
  FakeDevTree dev;
  dev.node("sda1");
  dev.node("mapper/control");
  dev.link("mapper/sda5_crypt", "../dm-0");
  dev.link("mapper/odd", "dm-7");
  dev.link("mapper/dangling", "../dm-9");
  // Two steps up from /dev/mapper leave /dev, so this target does not have the usual "../dm-N"
  // shape.
  dev.link("mapper/twice", "../../dm-3");
  dev.link("mapper/a'b $(touch X)\n", "../dm-4");
  dev.link("disk/by-uuid/0a1b", "../../sda1");
  CommandDoubles doubles;
  add_newer_lsblk(doubles, "");
  doubles.activate();
  ombrix::device_scan::MapperLinks links;
  ombrix::device_scan::enumerate("", links);
  // Made after enumerate has read the links, so the table cannot already hold it.
  dev.link("mapper/later", "../dm-5");
  for (const char* alias :
       {"/dev/mapper/sda5_crypt", "/dev/mapper/odd", "/dev/mapper/dangling", "/dev/mapper/twice",
        "/dev/mapper/a'b $(touch X)\n", "/dev/mapper/control", "/dev/mapper/later", "/dev/mapper/missing",
        "/dev/mapper/", "/dev/mapper", "/dev/mapper/sub/x", "/dev/disk/by-uuid/0a1b", "/dev/sda1", ""})
    EXPECT_EQ(links.resolve(alias), Device::resolve_device_name(alias)) << alias;
  // The loop only proves that both resolvers agree; these fixed answers rule out both being wrong
  // in the same way.
  EXPECT_EQ(links.resolve("/dev/mapper/sda5_crypt"), "/dev/dm-0");
  EXPECT_EQ(links.resolve("/dev/mapper/later"), "/dev/dm-5");
  EXPECT_EQ(links.resolve("/dev/disk/by-uuid/0a1b"), "/dev/sda1");
  // One link name holds $(touch X), so a file X would mean that a shell had run it.
  EXPECT_FALSE(g_file_test("X", G_FILE_TEST_EXISTS));
}

TEST(DeviceLookupTest, CacheLookupsFindTheFirstRecordAndResolveOnlyByName) {
  SampleMachine machine;
  EXPECT_EQ(Device::get_device_by_uuid("3333-home"), nullptr) << "no cache before the first enumeration";
  EXPECT_EQ(Device::get_uuid_by_name("/dev/dm-0"), "");
  EXPECT_EQ(Device::get_device_by_name("/dev/dm-0"), nullptr);

  ombrix::DeviceListPtr list = Device::get_block_devices_using_lsblk();
  const ombrix::DeviceList& l = *list;
  // By name, the alias is resolved to /dev/dm-0 before the search; get_uuid_by_name below skips
  // that step and finds nothing for the same alias.
  EXPECT_EQ(Device::get_device_by_name("/dev/mapper/sda2_crypt"), l[3]);
  EXPECT_EQ(Device::get_device_by_name("/dev/disk/by-uuid/1111-aaaa"), l[1]);
  EXPECT_EQ(Device::get_device_by_name("/dev/dm-2"), l[6]) << "the first of the two dm-2 records";
  EXPECT_EQ(Device::get_uuid_by_name("/dev/mapper/sda2_crypt"), "") << "the argument is not resolved";
  EXPECT_EQ(Device::get_uuid_by_name("/dev/dm-0"), "3333-home");
  EXPECT_EQ(Device::get_uuid_by_name("/dev/sda"), "");
  EXPECT_EQ(Device::get_device_by_uuid("6666-data"), l[6]);
  EXPECT_EQ(Device::get_device_by_uuid("nope"), nullptr);

  EXPECT_EQ(Device::find_device_in_list_by_uuid(l, ""), l[0]) << "the first record without a UUID";
  EXPECT_EQ(Device::find_device_in_list_by_uuid(l, "6666-data"), l[6]);
  EXPECT_EQ(Device::find_device_in_list_by_name(l, "/dev/dm-2"), l[6]);
  EXPECT_EQ(Device::find_device_in_list_by_name(l, "/dev/DM-2"), nullptr) << "case-sensitive";
  EXPECT_EQ(Device::find_device_in_list_by_name(l, "/dev/dm-2 "), nullptr) << "no trimming";
}

TEST(DeviceLookupTest, AfterEnumeratingOneDeviceTheCacheHoldsOnlyIt) {
  SampleMachine machine;
  Device::get_block_devices_using_lsblk();
  // Without this check, the null result after the second enumeration could come from a UUID that
  // was never cached.
  ASSERT_NE(Device::get_device_by_uuid("1111-aaaa"), nullptr);
  // Replaces the lsblk reply with the first line of the recording, newline included, which is the
  // record of /dev/sda.
  machine.doubles.add(
      "lsblk",
      {.std_out =
           device_fixture("lsblk-newer.txt").substr(0, device_fixture("lsblk-newer.txt").find('\n') + 1)});
  Device::get_block_devices_using_lsblk("/dev/sda");
  // The second enumeration replaces the cache instead of adding to it.
  EXPECT_EQ(Device::cached_list().size(), 1u);
  EXPECT_EQ(Device::get_device_by_uuid("1111-aaaa"), nullptr);
  EXPECT_NE(Device::get_device_by_name("/dev/sda"), nullptr);
}

} // namespace
