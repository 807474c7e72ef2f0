// The rules of the device submenus as plain data: which devices each action
// lists, header rows and their sensitivity, the row images, usage bars and
// the mount point appended to a label.
#include "MenuRows.h"
#include "support/DeviceFixtures.h"
#include "support/DeviceRecords.h"
#include "support/TestBed.h"

#include <gtest/gtest.h>

#include <map>

using namespace quorvin;
using namespace quorvin::test;
using ombrix::Device;
using ombrix::DevicePtr;

namespace {

// Decimal gigabyte, held in 64 bits: the default size below, 10 * kGB or 10,000,000,000 bytes,
// does not fit in 32.
constexpr int64_t kGB = 1000LL * 1000 * 1000;

// A small machine built record by record, in lsblk order.
class Machine {
public:
  // Add a parent before its children, because a child is given the parent's pointer. A null parent
  // makes a top-level record. The default size lies far above the 10000 byte limit, so tests that
  // do not care about size never meet it.
  DevicePtr add(const std::string& kname, const std::string& type, const std::string& fstype,
                const DevicePtr& parent = nullptr, int64_t size = 10 * kGB) {
    return add_device_record(list, kname, type, fstype, parent, size);
  }
  static void mount(const DevicePtr& dev, const std::string& mount_point) {
    add_mount_entry(dev, mount_point);
  }
  // Finds the first record with this kernel name, or null. The tests dereference the result
  // unchecked, so they may only ask for names that SetUp adds.
  DevicePtr named(const std::string& kname) const {
    for (const auto& dev : list)
      if (dev->kname == kname)
        return dev;
    return nullptr;
  }
  ombrix::DeviceList list;
};

// The two flags of a menu row, without its device, so that a test can look them up by kernel name.
struct Expected {
  bool header;
  bool sensitive;
};

// GoogleTest builds a new fixture for each test, so a test may change flags, labels and mounts of
// this machine without disturbing the next one.
class MenuRowsTest : public testing::Test {
protected:
  // The order of the add calls is the order the list test expects, and a new record here may have
  // to be added to those lists as well.
  void SetUp() override {
    auto sda = m.add("sda", "disk", "");
    auto sda1 = m.add("sda1", "part", "ext4", sda);
    // The blank and the quote are deliberate: the label test expects the mount point back
    // unchanged.
    Machine::mount(sda1, "/mnt/a b'c");
    m.add("sda2", "part", "crypto_luks", sda); // locked
    // An opened container is listed by no action. Its mapping dm-0 appears instead, while the
    // locked sda2, which has no mapping, is listed itself.
    auto sda3 = m.add("sda3", "part", "crypto_luks", sda);
    auto dm0 = m.add("dm-0", "crypt", "ext4", sda3); // its opened mapping
    Machine::mount(dm0, "/media/secret");
    auto sda4 = m.add("sda4", "part", "lvm2_member", sda);
    m.add("dm-1", "lvm", "ext4", sda4);
    // loop0 has no filesystem of its own but a partition below it, and becomes a header. loop1
    // carries a filesystem directly and is an ordinary row.
    auto loop0 = m.add("loop0", "loop", "");
    m.add("loop0p1", "part", "ext4", loop0);
    auto loop1 = m.add("loop1", "loop", "squashfs");
    Machine::mount(loop1, "/snap/core");
    m.add("loop2", "loop", "ext4", nullptr, 9999);  // too small
    m.add("loop3", "loop", "ext4", nullptr, 10000); // just big enough
    auto sdb = m.add("sdb", "disk", "");
    sdb->removable = true;
    Machine::mount(m.add("sdb1", "part", "vfat", sdb), "/media/stick");
    auto sdc = m.add("sdc", "disk", "");
    sdc->removable = true;
    m.add("sdc1", "part", "vfat", sdc); // nothing mounted
    auto sdd = m.add("sdd", "disk", "");
    sdd->removable = true;
    auto sdd1 = m.add("sdd1", "part", "crypto_luks", sdd);
    Machine::mount(m.add("dm-2", "crypt", "ext4", sdd1), "/media/usb-secret"); // mounted two levels down
  }

  // Keyed by kernel name, so the row order is lost and a device listed twice would show up once.
  // Use knames_of where either matters.
  std::map<std::string, Expected> rows_of(const std::string& action) {
    std::map<std::string, Expected> found;
    for (const MenuRow& row : menu_rows(m.list, action))
      found[row.device->kname] = {row.header, row.sensitive};
    return found;
  }
  // Keeps order and duplicates, so comparing the whole vector also catches a device that is listed
  // twice or in the wrong place.
  std::vector<std::string> knames_of(const std::string& action) {
    std::vector<std::string> names;
    for (const MenuRow& row : menu_rows(m.list, action))
      names.push_back(row.device->kname);
    return names;
  }

  // Declared before the machine, so it is set up before the first record is made and torn down
  // after the machine has let go of its records.
  DeviceModelScope scope_;
  Machine m;
};

TEST_F(MenuRowsTest, EachActionListsItsDevicesInListOrder) {
  // Headers are listed even when no row follows them: "lock" names sdb and sdc although nothing
  // below them can be locked. "mount" leaves out devices that are mounted, "unmount" and "usage"
  // keep just those, and "open" shows both. An action without device rows, known or not, gives an
  // empty list.
  const std::map<std::string, std::vector<std::string>> cases = {
      {"open",
       {"sda", "sda1", "sda2", "dm-0", "sda4", "dm-1", "loop0", "loop0p1", "loop1", "loop3", "sdb", "sdb1",
        "sdc", "sdc1", "sdd", "dm-2"}},
      {"mount", {"sda", "sda2", "sda4", "dm-1", "loop0", "loop0p1", "loop3", "sdb", "sdc", "sdc1", "sdd"}},
      {"unmount", {"sda", "sda1", "dm-0", "loop0", "loop1", "sdb", "sdb1", "sdc", "sdd", "dm-2"}},
      {"usage", {"sda", "sda1", "dm-0", "loop0", "loop1", "sdb", "sdb1", "sdc", "sdd", "dm-2"}},
      {"lock", {"sda", "dm-0", "sdb", "sdc", "sdd", "dm-2"}},
      {"unlock", {"sda", "sda2", "sdb", "sdc", "sdd"}},
      {"eject", {"loop0", "sdb", "sdc", "sdd"}},
      {"iso", {}},
      {"no-such-action", {}},
  };
  // Set before the loop, so every action runs with the flag; only the eject list needs it.
  m.named("loop0")->removable = true; // loop0: a removable loop is listed for eject
  for (const auto& [action, expected] : cases)
    EXPECT_EQ(knames_of(action), expected) << action;
}

TEST_F(MenuRowsTest, TheSizeRuleHoldsForEveryAction) {
  // One disk per machine means the answer is one row or none: sizes 0 and 9999 give none, 10000
  // gives one. The limit is therefore inclusive and applies to headers too.
  for (const char* action : {"open", "mount", "unmount", "lock", "unlock", "usage", "eject"}) {
    for (int64_t size : {int64_t{0}, int64_t{9999}, int64_t{10000}}) {
      Machine small;
      auto disk = small.add("sdz", "disk", "", nullptr, size);
      // Eject lists removable disks only, so without this flag it would give no row at any size.
      disk->removable = true;
      EXPECT_EQ(menu_rows(small.list, action).size(), size >= 10000 ? 1u : 0u) << action << " " << size;
    }
  }
}

TEST_F(MenuRowsTest, HeadersAreGreyedExceptEjectableDisks) {
  // Eject is left out here, since its headers can be sensitive; it is checked on its own below.
  for (const char* action : {"open", "mount", "unmount", "lock", "unlock", "usage"}) {
    for (const auto& [kname, row] : rows_of(action)) {
      // The headers are spelled out by name, so that the test does not repeat the rule it checks.
      // loop1 and loop3 are loops too, yet ordinary rows.
      const bool header =
          kname == "sda" || kname == "sdb" || kname == "sdc" || kname == "sdd" || kname == "loop0";
      EXPECT_EQ(row.header, header) << action << " " << kname;
      EXPECT_EQ(row.sensitive, !header) << action << " " << kname;
    }
  }
  // A disk header can be ejected once something below it is mounted. For sdb that is its partition
  // sdb1; for sdd the search has to go through sdd1 down to dm-2.
  auto eject = rows_of("eject");
  EXPECT_TRUE(eject["sdb"].sensitive) << "a mounted partition";
  EXPECT_FALSE(eject["sdc"].sensitive) << "nothing mounted";
  EXPECT_TRUE(eject["sdd"].sensitive) << "a mounted mapping below a partition";
  EXPECT_FALSE(eject["loop0"].sensitive) << "a loop header with nothing mounted";
}

TEST_F(MenuRowsTest, RowImagesFollowTheDeviceKind) {
  Machine images;
  auto disk = images.add("sdx", "disk", "");
  auto locked = images.add("sdx1", "part", "crypto_luks", disk);
  auto mapping = images.add("dm-5", "crypt", "ext4", locked);
  // Same type as dm-5 but without a parent. The open lock is shown only for a mapping that hangs
  // below its encrypted container, so this one gets the plain drive.
  auto orphan_mapping = images.add("dm-6", "crypt", "ext4");
  auto plain = images.add("sdx2", "part", "ext4", disk);
  auto iso_part = images.add("sdx3", "part", "iso9660", disk);
  auto lvm = images.add("dm-7", "lvm", "xfs");
  auto loop = images.add("loop5", "loop", "");
  // A device of type "loop" that has a parent. It gets the optical image although its filesystem
  // is ext4, whereas sdx3 gets the same image for its iso9660 filesystem.
  auto loop_part = images.add("loop5p1", "loop", "ext4", loop);
  const std::vector<std::pair<DevicePtr, RowImage>> cases = {
      {disk, RowImage::None},         {locked, RowImage::Locked},
      {mapping, RowImage::Unlocked},  {orphan_mapping, RowImage::Drive},
      {plain, RowImage::Drive},       {iso_part, RowImage::Optical},
      {lvm, RowImage::Drive},         {loop, RowImage::None},
      {loop_part, RowImage::Optical},
  };
  for (const auto& [dev, image] : cases)
    EXPECT_EQ(row_image(*dev), image) << dev->kname;

  // The drive has an empty theme name and so relies on its file alone, while the optical image
  // names both a theme icon and a file.
  EXPECT_EQ(icon_spec(RowImage::Unlocked).fallback_file, "unlocked.png");
  EXPECT_EQ(icon_spec(RowImage::Locked).fallback_file, "locked.png");
  EXPECT_EQ(icon_spec(RowImage::Optical).theme_name, "media-optical");
  EXPECT_EQ(icon_spec(RowImage::Optical).fallback_file, "media-optical.png");
  EXPECT_EQ(icon_spec(RowImage::Drive).theme_name, "");
  EXPECT_EQ(icon_spec(RowImage::Drive).fallback_file, "drive-harddisk.svg");
}

TEST(UsageBar, TenthsUsedAsFilledCells) {
  const std::string filled = "\u25AE", empty = "\u25AF";
  // Builds the expected bar: two leading blanks, then the filled cells, then the empty ones.
  auto cells = [&](int full, int free) {
    std::string bar = "  ";
    for (int i = 0; i < full; ++i)
      bar += filled;
    for (int i = 0; i < free; ++i)
      bar += empty;
    return bar;
  };
  struct Case {
    int64_t used, size;
    std::string bar;
  };
  // A cell stands for a full tenth and fractions are cut off: 35 of 100 fills three cells, 99
  // fills nine and 1 fills none but still draws ten empty ones. More than 100 percent is not
  // capped, so 250 of 100 gives 25 filled cells. With nothing used, a negative amount or a size of
  // zero, only the two blanks remain.
  const std::vector<Case> cases = {
      {35, 100, cells(3, 7)}, {100, 100, cells(10, 0)}, {250, 100, cells(25, 0)},
      {0, 100, "  "},         {-5, 100, "  "},          {50, 0, "  "},
      {1, 100, cells(0, 10)}, {99, 100, cells(9, 1)},
  };
  for (const auto& c : cases)
    EXPECT_EQ(usage_bar(c.used, c.size), c.bar) << c.used << "/" << c.size;
}

TEST_F(MenuRowsTest, LabelsCarryUsageAndMountPointsWhereTheyBelong) {
  auto sda1 = m.named("sda1");
  // 35 percent of 10,000,000,000 is 3,500,000,000 bytes, the same share as the 35 of 100 passed to
  // usage_bar below, so both bars must match.
  sda1->used_bytes = sda1->size_bytes * 35 / 100;
  const std::string usage = row_label(*sda1, "usage");
  EXPECT_EQ(usage,
            sda1->get_short_name_with_parent() + " ~ " + sda1->description_usage() + usage_bar(35, 100));
  // The expected text above is itself made by usage_bar, so this line checks the actual glyphs.
  EXPECT_NE(usage.find("\u25AE\u25AE\u25AE\u25AF"), std::string::npos);

  auto sda2 = m.named("sda2"); // no used bytes: short name, " ~ ", an empty usage text and two blanks
  EXPECT_EQ(row_label(*sda2, "usage"), sda2->get_short_name_with_parent() + " ~ " + "  ");

  // A header row of "usage" reads as everywhere else.
  EXPECT_EQ(row_label(*m.named("sda"), "usage"), m.named("sda")->description_simple());

  // The mount point is added for these two actions only. The others give the bare description,
  // even though sda1 is mounted throughout.
  for (const char* action : {"open", "unmount"})
    EXPECT_EQ(row_label(*sda1, action), sda1->description_simple() + " ~ /mnt/a b'c") << action;
  for (const char* action : {"mount", "lock", "unlock", "eject"})
    EXPECT_EQ(row_label(*sda1, action), sda1->description_simple()) << action;

  auto disk = m.named("sda");
  Machine::mount(disk, "/mnt/whole-disk");
  EXPECT_EQ(row_label(*disk, "open"), disk->description_simple()) << "a mounted disk shows no mount point";
}

TEST_F(MenuRowsTest, HostileLabelsAndMountPointsStayPlainText) {
  for (const std::string& hostile : hostile_texts()) {
    auto dev = m.named("sda1");
    dev->label = hostile;
    // Drops the mount that SetUp made, leaving the hostile path as the only mount point the label
    // can show.
    dev->mount_points->clear();
    Machine::mount(dev, "/mnt/" + hostile);
    const std::string label = row_label(*dev, "open");
    // The description comes from the device itself, so this shows that row_label joins the parts
    // without escaping or cutting anything.
    EXPECT_EQ(label, dev->description_simple() + " ~ /mnt/" + hostile);
  }
}

} // namespace
