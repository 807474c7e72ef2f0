// df and the mounts file read into carrier records and merged into the lsblk
// list by UUID, on the recorded machine.
#include "Utility/Device/Device.h"
#include "Utility/Device/MountsFile.h"
#include "support/DeviceFixtures.h"

#include <glib.h>
#include <gtest/gtest.h>

using namespace quorvin::test;
using ombrix::Device;
using ombrix::DeviceList;
using ombrix::DevicePtr;

namespace {

// Needs a non-null mount list, which may be empty. The order is kept because the tests below
// expect the latest mount first.
std::vector<std::string> mount_paths(const DevicePtr& dev) {
  std::vector<std::string> paths;
  for (const auto& entry : *dev->mount_points)
    paths.push_back(entry->mount_point);
  return paths;
}

// Holds a space, a tab, a backslash and a newline, the four characters that the mounts file writes
// as \040, \011, \134 and \012.
const std::string kOddPath = "/media/user/with blank\ttab\\back\nnl";

TEST(DeviceSpaceTest, MountPathsDecodeEveryOctalEscape) {
  struct Case {
    std::string written, path;
  };
  // Decoding is a single pass: \134040 becomes a backslash followed by the plain digits 040, which
  // are not decoded again into a space. An escape needs three octal digits and a value that fits a
  // byte, so \04, \999 and \400 (256) stay as written. Bytes above 127 are put out one by one, and
  // \303\251 thus forms one UTF-8 letter.
  for (const Case& c : std::vector<Case>{{"/a\\040b", "/a b"},
                                         {"/t\\011ab", "/t\tab"},
                                         {"/n\\012l", "/n\nl"},
                                         {"/b\\134040", "/b\\040"},
                                         {"/x\\04", "/x\\04"},
                                         {"/x\\999", "/x\\999"},
                                         {"/x\\400", "/x\\400"},
                                         {"/\\303\\251t\\303\\251", "/\xc3\xa9t\xc3\xa9"},
                                         {"\\", "\\"}})
    EXPECT_EQ(ombrix::mounts_file::decode_path(c.written), c.path) << c.written;
}

TEST(DeviceSpaceTest, MountsFileGivesOneRecordPerUuidLatestMountFirst) {
  SampleMachine machine;
  EXPECT_TRUE(Device::get_mounted_filesystems_using_mtab()->empty()) << "no UUIDs without a cache";
  // The mounts file names devices but no UUIDs; they are looked up in this cache, and a line whose
  // device has none gives no record.
  Device::get_block_devices_using_lsblk();
  ombrix::DeviceListPtr mounted = Device::get_mounted_filesystems_using_mtab();
  // From the end: sda1, loop0 (its only path hidden by the later tmpfs), dm-0,
  // dm-1; proc and tmpfs have no UUID.
  ASSERT_EQ(mounted->size(), 4u);
  const DeviceList& m = *mounted;
  EXPECT_EQ(m[0]->device, "/dev/sda1");
  EXPECT_EQ(m[0]->uuid, "1111-aaaa");
  EXPECT_EQ(m[0]->fstype, "ext4");
  // Both mounts of sda1 are gathered in one record, with the later one, the odd path, in front of
  // /boot.
  EXPECT_EQ(mount_paths(m[0]), (std::vector<std::string>{kOddPath, "/boot"}));
  EXPECT_EQ(m[0]->mount_points->at(0)->mount_options, "rw,nosuid,subvol=/data");
  // Taken from the subvol= option of this mount, so it belongs to the entry and not to the device.
  EXPECT_EQ(m[0]->mount_points->at(0)->subvolume_name(), "/data");
  // The back link of an entry is weak and leads to the record that holds it, so it resolves only
  // while that record lives.
  EXPECT_EQ(m[0]->mount_points->at(0)->device.lock(), m[0]);
  EXPECT_EQ(m[1]->device, "/dev/loop0");
  // The record is kept although its list is empty. The merge needs it: an empty list replaces the
  // entry from lsblk, whereas a missing record would leave that entry in place.
  EXPECT_TRUE(m[1]->mount_points->empty());
  EXPECT_EQ(m[2]->device, "/dev/dm-0") << "the /dev/mapper alias resolves to the mapping";
  EXPECT_EQ(m[3]->device, "/dev/dm-1");
  EXPECT_EQ(mount_paths(m[3]), (std::vector<std::string>{"/"}));
}

TEST(DeviceSpaceTest, MountsFileIsTheFirstCandidateThatExists) {
  SampleMachine machine;
  Device::get_block_devices_using_lsblk();
  ScratchDir dir;
  write_file(dir / "first", "/dev/sda1 /first ext4 rw 0 0\n");
  // The missing path and the directory are passed over, and reading stops at the first regular
  // file. The recorded mounts after it would add more records, so the single one found below shows
  // that they are not read.
  Device::mounts_files = {dir / "missing", dir.path(), dir / "first",
                          std::string(QUORVIN_TEST_FIXTURES) + "/device/mounts.txt"};
  ombrix::DeviceListPtr mounted = Device::get_mounted_filesystems_using_mtab();
  ASSERT_EQ(mounted->size(), 1u);
  EXPECT_EQ(mount_paths(mounted->front()), (std::vector<std::string>{"/first"}));
  // When no candidate can be used, the result is an empty list and not null, so callers may
  // dereference it.
  Device::mounts_files = {dir / "missing"};
  EXPECT_TRUE(Device::get_mounted_filesystems_using_mtab()->empty());
}

TEST(DeviceSpaceTest, DfRowsCarryResolvedDevicesAndUuids) {
  SampleMachine machine;
  Device::get_block_devices_using_lsblk();
  ombrix::DeviceListPtr rows = Device::get_disk_space_using_df();
  // Without a path df reports all file systems. -B1 makes it print bytes, so the numbers need no
  // scaling, and -T adds the type column that fills fstype.
  EXPECT_EQ(machine.doubles.calls("df").at(0).argv, (std::vector<std::string>{"-T", "-B1"}));
  ASSERT_EQ(rows->size(), 5u) << "the header and udev have no UUID";
  const DeviceList& r = *rows;
  EXPECT_EQ(r[0]->device, "/dev/dm-1");
  EXPECT_EQ(r[0]->uuid, "5555-root");
  EXPECT_EQ(r[0]->fstype, "ext4");
  EXPECT_EQ(r[0]->size_bytes, 98000000000);
  EXPECT_EQ(r[0]->used_bytes, 40000000000);
  EXPECT_EQ(r[0]->available_bytes, 53000000000);
  EXPECT_EQ(r[3]->device, "/dev/sda1") << "a /dev/disk alias resolves too";
}

TEST(DeviceSpaceTest, DfArgumentIsOneWordAfterDoubleDash) {
  for (const std::string& hostile : hostile_texts()) {
    // A new machine for each text, so that the count of df calls starts from zero.
    SampleMachine machine;
    EXPECT_EQ(Device::get_device_by_path(hostile), nullptr) << "no cache: no UUID";
    std::vector<RecordedCall> calls = machine.doubles.calls("df");
    ASSERT_EQ(calls.size(), 1u);
    // The text must arrive whole, with its blanks and quotes, as one argument. The double dash
    // keeps a text that starts with a dash from being taken as an option.
    EXPECT_EQ(calls[0].argv, (std::vector<std::string>{"-T", "-B1", "--", hostile}));
  }
  // If a shell had run one of the texts, a file with such a name could be left in the working
  // directory.
  EXPECT_FALSE(g_file_test("pwned", G_FILE_TEST_EXISTS));
  EXPECT_FALSE(g_file_test("X", G_FILE_TEST_EXISTS));
}

TEST(DeviceSpaceTest, FirstDfLineIsSkippedWhateverItHolds) {
  SampleMachine machine;
  Device::get_block_devices_using_lsblk();
  // Both lines are valid rows for the same device, so only the position can tell them apart: size
  // 5 comes from the second line, while size 1 would mean that the first had been read.
  machine.doubles.add("df", {.std_out = "/dev/sda1 ext4 1 2 3 4% /boot\n/dev/sda1 ext4 5 6 7 8% /boot\n"});
  ombrix::DeviceListPtr rows = Device::get_disk_space_using_df();
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ(rows->front()->size_bytes, 5);
  DevicePtr by_path = Device::get_device_by_path("/boot");
  ASSERT_NE(by_path, nullptr);
  EXPECT_EQ(by_path->uuid, "1111-aaaa");
}

TEST(DeviceSpaceTest, FilesystemsMergeSpaceAndMountsByUuid) {
  SampleMachine machine;
  ombrix::DeviceListPtr list = Device::get_filesystems(true, true);
  ASSERT_EQ(list->size(), 14u);
  const DeviceList& l = *list;
  struct Case {
    // order serves as the index into the list; the three sizes are in bytes.
    size_t order;
    int64_t size, used, available;
    std::vector<std::string> mounts;
  };
  // For sda1 the 990000001 bytes from df replace the 1000000000 from lsblk. Swap has no df row and
  // no record from the mounts file, so its size and its [SWAP] entry stay. The whole disk has no
  // UUID to match by, so it keeps its lsblk size and zeros for the rest.
  const std::vector<Case> cases = {
      {1, 990000001, 100000001, 800000001, {kOddPath, "/boot"}}, // the later df row for the UUID wins
      {3, 900000000, 300000000, 550000000, {"/home"}},
      {5, 98000000000, 40000000000, 53000000000, {"/"}},
      {7, 8000000000, 0, 0, {"[SWAP]"}}, // swap keeps lsblk's entry
      {13, 57000000, 57000000, 0, {}},   // mounted over: lsblk's entry is dropped
      {0, 500107862016, 0, 0, {}},
      {10, 150000000000, 0, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(l[c.order]->kname);
    EXPECT_EQ(l[c.order]->size_bytes, c.size);
    EXPECT_EQ(l[c.order]->used_bytes, c.used);
    EXPECT_EQ(l[c.order]->available_bytes, c.available);
    EXPECT_EQ(mount_paths(l[c.order]), c.mounts);
  }
  // The same list object is compared, not equal contents: the space and mounts are written into
  // the cached records.
  EXPECT_EQ(Device::device_list, list) << "the merges are seen through the cache";
}

TEST(DeviceSpaceTest, FlagsChooseWhatIsMerged) {
  SampleMachine machine;
  // The first flag asks for space and the second for mounts. With both off, df is not even
  // started.
  ombrix::DeviceListPtr plain = Device::get_filesystems(false, false);
  EXPECT_TRUE(machine.doubles.calls("df").empty());
  EXPECT_EQ((*plain)[1]->size_bytes, 1000000000);
  EXPECT_EQ((*plain)[1]->used_bytes, 0);
  EXPECT_EQ(mount_paths((*plain)[1]), (std::vector<std::string>{"/boot"}));
  // lsblk still lists the covered mount; it disappears only when the mounts file is merged.
  EXPECT_EQ(mount_paths((*plain)[13]), (std::vector<std::string>{"/snap/core/1"}));

  ombrix::DeviceListPtr mounts = Device::get_filesystems(false, true);
  EXPECT_EQ((*mounts)[1]->used_bytes, 0);
  EXPECT_EQ((*mounts)[1]->mount_points->size(), 2u);
}

} // namespace
