// The lsblk enumeration on recorded outputs of a machine this kernel cannot
// make (opened LUKS mapping, LVM, a device under two parents, sda and sdaa,
// an old lsblk with dmsetup), and the line pattern against the
// regular-expression engine.
#include "Utility/Device/BlkidOutput.h"
#include "Utility/Device/Device.h"
#include "Utility/Device/LsblkPattern.h"
#include "Utility/Logging.h"
#include "support/CapturedStdout.h"
#include "support/DeviceFixtures.h"

#include <glib.h>
#include <gtest/gtest.h>

using namespace quorvin::test;
using ombrix::Device;
using ombrix::DeviceList;
using ombrix::DevicePtr;

namespace {

// Kernel names rather than display names are collected, since a mapping differs in the two: record
// 3 is sda2_crypt by name and dm-0 by kname. List order is kept, so comparisons against the result
// also check the order of children.
std::vector<std::string> knames(const DeviceList& list) {
  std::vector<std::string> names;
  for (const DevicePtr& dev : list)
    names.push_back(dev->kname);
  return names;
}

// EXPECT_LT reports a bad index but does not stop the function, and an ASSERT cannot be used where
// a value is returned. The empty device handed back in that case lets the caller go on without
// reading past the end of the list.
DevicePtr record(const DeviceList& list, size_t order) {
  EXPECT_LT(order, list.size());
  return order < list.size() ? list[order] : Device::create();
}

// The rows are filled by position, so the order of the fields here must match the order of the
// values in the table. The field order serves both as the index into the list and as the value
// expected in the record itself.
struct Expected {
  size_t order;
  std::string name, kname, pkname, label, uuid, type, fstype;
  int64_t size;
  bool read_only, removable;
  std::string model, vendor, mount;
};

TEST(DeviceEnumerationTest, NewerLsblkFillsEveryColumnByTheConversionTable) {
  SampleMachine machine;
  ombrix::DeviceListPtr list = Device::get_block_devices_using_lsblk();
  // An assertion, not an expectation: the rows below reach up to index 12.
  ASSERT_EQ(list->size(), 14u) << "the line that is no lsblk output is skipped";
  EXPECT_FALSE(Device::lsblk_is_ancient);

  // Rows cover chosen records, and the gaps in order are deliberate indexes, not positions in this
  // table. The disk size 500107862016 needs more than 32 bits, and the blanks around the label of
  // sdaa1 must survive parsing.
  const std::vector<Expected> table = {
      {0, "sda", "sda", "", "", "", "disk", "", 500107862016, false, false, "Samsung SSD", "ATA", ""},
      {1, "sda1", "sda1", "sda", "Data", "1111-aaaa", "part", "ext4", 1000000000, false, false, "", "",
       "/boot"},
      {2, "sda2", "sda2", "sda", "", "2222-luks", "part", "luks", 999999999, false, false, "", "", ""},
      {3, "sda2_crypt", "dm-0", "sda2", "home", "3333-home", "crypt", "ext4", 998000000, false, false, "", "",
       "/home"},
      {4, "sda3", "sda3", "sda", "", "4444-pv", "part", "lvm2", 200000000000, false, false, "", "", ""},
      {7, "sda4", "sda4", "sda", "", "7777-swap", "part", "swap", 8000000000, false, false, "", "", "[SWAP]"},
      {8, "sdb", "sdb", "", "", "", "disk", "", 0, false, true, "", "", ""},
      {9, "sdb1", "sdb1", "sdb", "", "8888-pv", "part", "lvm2", 50000000000, true, true, "", "", ""},
      {12, "sdaa1", "sdaa1", "sdaa", "  padded  ", "9999-aa", "part", "ext4", 2000000000000, false, false, "",
       "", ""},
  };
  for (const Expected& want : table) {
    SCOPED_TRACE(want.kname);
    DevicePtr dev = record(*list, want.order);
    EXPECT_EQ(dev->order, static_cast<int32_t>(want.order));
    // The path comes from the kernel name: record 3 is /dev/dm-0, although its name is sda2_crypt.
    EXPECT_EQ(dev->device, "/dev/" + want.kname);
    EXPECT_EQ(dev->name, want.name);
    EXPECT_EQ(dev->kname, want.kname);
    EXPECT_EQ(dev->pkname, want.pkname);
    EXPECT_EQ(dev->label, want.label);
    EXPECT_EQ(dev->uuid, want.uuid);
    EXPECT_EQ(dev->type, want.type);
    EXPECT_EQ(dev->fstype, want.fstype);
    EXPECT_EQ(dev->size_bytes, want.size);
    EXPECT_EQ(dev->read_only, want.read_only);
    EXPECT_EQ(dev->removable, want.removable);
    EXPECT_EQ(dev->model, want.model);
    EXPECT_EQ(dev->vendor, want.vendor);
    // A record that is not mounted has no mount entry at all, rather than one entry with an empty
    // path.
    if (want.mount.empty()) {
      EXPECT_TRUE(dev->mount_points->empty());
    } else {
      // front() on an empty vector is undefined, so a wrong count has to end the test here.
      ASSERT_EQ(dev->mount_points->size(), 1u);
      EXPECT_EQ(dev->mount_points->front()->mount_point, want.mount);
      EXPECT_EQ(dev->mount_points->front()->mount_options, "");
      // The entry refers back to its device through a weak pointer, which must lead to this same
      // record and not to a copy.
      EXPECT_EQ(dev->mount_points->front()->device.lock(), dev);
    }
  }
  EXPECT_EQ(record(*list, 0)->serial, "S3Z9NB0K");
  EXPECT_EQ(record(*list, 0)->revision, "1B6Q");
  EXPECT_EQ(Device::device_list, list) << "the cache is the very list returned";
}

TEST(DeviceEnumerationTest, NewerLsblkLinksChildrenByParentKernelName) {
  SampleMachine machine;
  ombrix::DeviceListPtr list = Device::get_block_devices_using_lsblk();
  // The plain indexing below has no bounds check of its own, so the length is settled first.
  ASSERT_EQ(list->size(), 14u);
  const DeviceList& l = *list;
  EXPECT_EQ(knames(*l[0]->children), (std::vector<std::string>{"sda1", "sda2", "sda3", "sda4"}));
  EXPECT_EQ(knames(*l[2]->children), (std::vector<std::string>{"dm-0"}));
  // dm-2 turns up under both sda3 and sdb1, as two separate records, 6 and 10. The kernel name
  // alone therefore does not identify a record; the pointer comparisons further down tell the
  // copies apart.
  EXPECT_EQ(knames(*l[4]->children), (std::vector<std::string>{"dm-1", "dm-2"}));
  EXPECT_EQ(knames(*l[9]->children), (std::vector<std::string>{"dm-2"}));
  EXPECT_EQ(knames(*l[11]->children), (std::vector<std::string>{"sdaa1"}))
      << "sdaa takes only its own partition";
  EXPECT_TRUE(l[12]->has_parent());
  EXPECT_EQ(l[3]->parent.lock(), l[2]);
  // The partition holding the encrypted data and the mapping opened from it answer differently:
  // sda2 is encrypted itself, while dm-0 only sits on such a partition.
  EXPECT_TRUE(l[2]->is_encrypted_partition());
  EXPECT_TRUE(l[3]->is_on_encrypted_partition());
  EXPECT_FALSE(l[3]->is_encrypted_partition());
  // The volume printed under both physical volumes: each copy sits under its own parent.
  EXPECT_EQ(l[6]->parent.lock(), l[4]);
  EXPECT_EQ(l[10]->parent.lock(), l[9]);
  // Index 1, because dm-1 comes before dm-2 among the children of sda3.
  EXPECT_EQ(l[4]->children->at(1), l[6]);
  EXPECT_EQ(l[9]->children->at(0), l[10]);
  EXPECT_FALSE(l[0]->has_parent());
}

TEST(DeviceEnumerationTest, LinksUnderDevNameTheRecords) {
  SampleMachine machine;
  ombrix::DeviceListPtr list = Device::get_block_devices_using_lsblk();
  ASSERT_EQ(list->size(), 14u);
  const DeviceList& l = *list;
  struct Case {
    size_t order;
    std::string mapped_name;
    std::vector<std::string> symlinks;
  };
  const std::vector<Case> cases = {
      {0, "", {}},
      {1, "", {"/dev/disk/by-uuid/1111-aaaa"}},
      {3, "sda2_crypt", {"/dev/disk/by-uuid/3333-home", "/dev/mapper/sda2_crypt"}},
      {5, "vg-root", {"/dev/disk/by-uuid/5555-root", "/dev/mapper/vg-root"}},
      // Only the first record with the path /dev/dm-2 gets the mapper name and link.
      {6, "vg-data", {"/dev/disk/by-uuid/6666-data", "/dev/mapper/vg-data"}},
      {10, "", {"/dev/disk/by-uuid/6666-data"}},
      {9, "", {}}, // no by-uuid link exists for 8888-pv
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(l[c.order]->kname);
    EXPECT_EQ(l[c.order]->mapped_name, c.mapped_name);
    // Vectors are compared element by element, so the order counts too: the by-uuid link comes
    // before the mapper link.
    EXPECT_EQ(*l[c.order]->symlinks, c.symlinks);
  }
}

TEST(DeviceEnumerationTest, OldLsblkLinksByNamePrefixAndTakesParentsFromDmsetup) {
  // The argument true selects the old lsblk, whose output has no parent column, so parents must be
  // worked out from names and from dmsetup.
  SampleMachine machine(true);
  ombrix::DeviceListPtr list = Device::get_block_devices_using_lsblk();
  EXPECT_TRUE(Device::lsblk_is_ancient);
  EXPECT_EQ(Device::lsblk_version, "ancient");
  ASSERT_EQ(list->size(), 14u);
  const DeviceList& l = *list;

  // The feature test asked for the newer columns, the enumeration for the old set.
  std::vector<RecordedCall> calls = machine.doubles.calls("lsblk");
  // The first call is the feature test and the second the enumeration. The count is asserted
  // because calls[1] is read next.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].argv,
            (std::vector<std::string>{"--bytes", "--pairs", "--output",
                                      "NAME,KNAME,LABEL,UUID,TYPE,FSTYPE,SIZE,MOUNTPOINT,MODEL,RO,RM"}));
  EXPECT_EQ(machine.doubles.calls("dmsetup").at(0).argv,
            (std::vector<std::string>{"deps", "-o", "blkdevname"}));

  // sda takes sdaa and its partition too, since their names begin with sda;
  // sdaa, linked later, becomes the parent of its partition.
  EXPECT_EQ(knames(*l[0]->children),
            (std::vector<std::string>{"sda1", "sda2", "sda3", "sda4", "sdaa", "sdaa1"}));
  EXPECT_EQ(l[11]->parent.lock(), l[0]);
  EXPECT_EQ(l[11]->pkname, "sda");
  // Both sda and sdaa match sdaa1 by prefix. The first match, from sda, sets the parent to sda;
  // the later one, from sdaa, overwrites parent and pkname, while the entry already made in the
  // children of sda stays.
  EXPECT_EQ(l[12]->parent.lock(), l[11]);
  EXPECT_EQ(l[12]->pkname, "sdaa");
  EXPECT_TRUE(l[8]->removable) << "RM is the removable flag of an old lsblk";
  // The old column set has no VENDOR, so the field stays empty here, whereas the newer output
  // gives ATA for the same disk.
  EXPECT_EQ(l[0]->vendor, "");

  // Mappings get their parent's kernel name from dmsetup, but no parent link.
  struct Case {
    size_t order;
    std::string pkname;
  };
  // Records 6 and 10 are both dm-2, but only the first one receives a parent name; the second
  // keeps an empty pkname.
  for (const Case& c : std::vector<Case>{{3, "sda2"}, {5, "sda3"}, {6, "sda3"}, {10, ""}}) {
    SCOPED_TRACE(l[c.order]->name);
    EXPECT_EQ(l[c.order]->pkname, c.pkname);
    EXPECT_FALSE(l[c.order]->has_parent());
  }
  // The prefix is compared with the kernel name: sda2_crypt begins with sda2, but its kname dm-0
  // does not, so it is no child here.
  EXPECT_TRUE(l[2]->children->empty());
}

// The enumeration links the whole list at once; it must give what calling
// find_child_devices for every record in order gives.
TEST(DeviceEnumerationTest, LinkingAllAtOnceEqualsLinkingRecordByRecord) {
  for (bool old : {false, true}) {
    SCOPED_TRACE(old ? "old lsblk" : "newer lsblk");
    SampleMachine machine(old);
    // Two enumerations give two separate sets of records. One keeps its links as the reference,
    // the other is stripped and linked again by hand.
    ombrix::DeviceListPtr linked = Device::get_block_devices_using_lsblk();
    ombrix::DeviceListPtr again = Device::get_block_devices_using_lsblk();
    // Clearing must be finished for the whole list before any linking starts. In a single loop,
    // sda would set itself as the parent of sda1, and the reset of sda1 one step later would wipe
    // that out again.
    for (const DevicePtr& dev : *again) {
      dev->children->clear();
      dev->parent.reset();
      // With the old lsblk, pkname is a result of linking and has to be rebuilt. With the newer
      // one it was read from the output and is what the linking goes by, so it must stay.
      if (old)
        dev->pkname.clear();
    }
    for (const DevicePtr& dev : *again)
      Device::find_child_devices(*again, dev);
    if (old)
      Device::find_child_devices_using_dmsetup(*again);
    ASSERT_EQ(linked->size(), again->size());
    for (size_t i = 0; i < linked->size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(knames(*(*linked)[i]->children), knames(*(*again)[i]->children));
      EXPECT_EQ((*linked)[i]->pkname, (*again)[i]->pkname);
      DevicePtr a = (*linked)[i]->parent.lock();
      DevicePtr b = (*again)[i]->parent.lock();
      // The two parents belong to different lists, so their pointers can never be equal and their
      // positions are compared instead. Since positions start at 0, -1 is free to stand for no
      // parent.
      EXPECT_EQ(a ? a->order : -1, b ? b->order : -1);
    }
  }
}

TEST(DeviceEnumerationTest, OneDeviceByNameGoesToLsblkAsOneArgumentAndNarrowsTheCache) {
  for (const std::string& hostile : hostile_texts()) {
    SCOPED_TRACE(hostile);
    DeviceModelScope scope;
    // New doubles for each text, so the two calls counted below belong to this text alone.
    CommandDoubles doubles;
    add_newer_lsblk(doubles, device_fixture("lsblk-newer.txt"));
    doubles.activate();
    ombrix::DeviceListPtr list = Device::get_block_devices_using_lsblk(hostile);
    std::vector<RecordedCall> calls = doubles.calls("lsblk");
    ASSERT_EQ(calls.size(), 2u);
    // Without this check, size() - 2 on a single argument would wrap round to a huge unsigned
    // index.
    ASSERT_GE(calls[1].argv.size(), 2u);
    // The double dash ends the options, so a name that begins with a dash is still taken as a
    // device.
    EXPECT_EQ(calls[1].argv[calls[1].argv.size() - 2], "--");
    EXPECT_EQ(calls[1].argv.back(), hostile);
    EXPECT_EQ(Device::device_list, list);
  }
  // Had a shell expanded a text such as $(touch X), the file would now lie in the working
  // directory, which these relative paths look at.
  EXPECT_FALSE(g_file_test("pwned", G_FILE_TEST_EXISTS));
  EXPECT_FALSE(g_file_test("X", G_FILE_TEST_EXISTS));
}

TEST(DeviceEnumerationTest, DebugLinesTellWhatTheEnumerationDid) {
  SampleMachine machine(true);
  const bool saved = ombrix::logging::log_debug_to_console;
  std::string shown;
  {
    CapturedStdout out;
    ombrix::logging::log_debug_to_console = true;
    Device::get_block_devices_using_lsblk();
    // The flag is global and is put back before the expectations run, so a failure here does not
    // leave debug output on for later tests.
    ombrix::logging::log_debug_to_console = saved;
    shown = out.text();
  }
  // Each text is searched for on its own, so their order in the output is not checked. The pair
  // sda -> sdaa1 and sdaa -> sdaa1 shows both prefix matches being made.
  for (const char* line : {"D: \nD: lsblk --bytes --pairs --output "
                           "NAME,KNAME,LABEL,UUID,TYPE,FSTYPE,SIZE,MOUNTPOINT,MODEL,RO,RM\n",
                           "D: found link: /dev/mapper/sda2_crypt -> /dev/dm-0\n", "D: sda -> sdaa1\n",
                           "D: sdaa -> sdaa1\n", "D: sda2 -> dm-0\n", "D: no-match: garbage without colon\n",
                           "D: Device: get_block_devices_using_lsblk(): 14\n"})
    EXPECT_NE(shown.find(line), std::string::npos) << line << shown;
}

TEST(DeviceEnumerationTest, UnreadableMapperDirectoryCostsOnlyTheMapperNames) {
  DeviceModelScope scope;
  FakeDevTree dev; // no mapper directory at all
  dev.node("sda1");
  dev.link("disk/by-uuid/1111-aaaa", "../../sda1");
  CommandDoubles doubles;
  add_newer_lsblk(doubles, device_fixture("lsblk-newer.txt"));
  doubles.activate();
  std::string shown;
  // Declared outside the block, since the list is examined after the capture has ended.
  ombrix::DeviceListPtr list;
  {
    CapturedStdout out;
    list = Device::get_block_devices_using_lsblk();
    shown = out.text();
  }
  EXPECT_NE(shown.find("E: "), std::string::npos) << shown;
  ASSERT_EQ(list->size(), 14u);
  EXPECT_EQ((*list)[3]->mapped_name, "");
  EXPECT_EQ(*(*list)[1]->symlinks, std::vector<std::string>{"/dev/disk/by-uuid/1111-aaaa"});
  // Parent links come from the PKNAME column and so do not depend on the mapper directory.
  EXPECT_EQ((*list)[3]->parent.lock(), (*list)[2]);
}

// A record gets its /dev/disk/by-uuid link only when the link leads to
// something that exists and is not a directory; a record without a UUID
// gets none, and a UUID with a "/" still names its path below by-uuid.
TEST(DeviceEnumerationTest, ByUuidLinkOnlyWhereItLeadsToANonDirectory) {
  DeviceModelScope scope;
  FakeDevTree dev;
  dev.node("sda1");
  // Link targets are relative to the directory of the link: two steps up from disk/by-uuid is the
  // root of the tree, where sda1 lies. The link in sub further down needs three.
  dev.link("disk/by-uuid/good", "../../sda1");
  dev.link("disk/by-uuid/dangling", "../../gone");
  // This link is there to make disk/by-id exist as a directory, which to-a-dir then points to.
  dev.link("disk/by-id/x", "../../sda1");
  dev.link("disk/by-uuid/to-a-dir", "../by-id");
  // A plain file is accepted as well: what counts is where the path leads, not whether its last
  // part is a link.
  dev.node("disk/by-uuid/plain-file");
  // Creating inner also makes sub a directory, which is why the UUID sub gets no link while
  // sub/inner does.
  dev.link("disk/by-uuid/sub/inner", "../../../sda1");
  dev.link("disk/by-uuid/a'b $(touch X)\\", "../../sda1");
  struct Case {
    std::string uuid;
    std::vector<std::string> links;
  };
  const std::vector<Case> cases = {
      {"good", {"/dev/disk/by-uuid/good"}},
      {"dangling", {}},
      {"to-a-dir", {}},
      {"plain-file", {"/dev/disk/by-uuid/plain-file"}},
      {"sub/inner", {"/dev/disk/by-uuid/sub/inner"}},
      {"sub", {}},
      {"a'b $(touch X)\\", {"/dev/disk/by-uuid/a'b $(touch X)\\"}},
      {"missing", {}},
      {".", {}},
      {"..", {}},
      {"", {}},
  };
  std::string output;
  // One output line per case, in the same order, so record i belongs to case i; the names run from
  // vd0 to vd10. The columns follow the fixed order in which the line pattern expects them.
  for (size_t i = 0; i < cases.size(); ++i) {
    const std::string kname = "vd" + std::to_string(i);
    output += "NAME=\"" + kname + "\" KNAME=\"" + kname + "\" LABEL=\"\" UUID=\"" + cases[i].uuid +
              "\" TYPE=\"part\" FSTYPE=\"ext4\" SIZE=\"1\" MOUNTPOINT=\"\" MODEL=\"\" RO=\"0\" HOTPLUG=\"0\" "
              "PKNAME=\"\" VENDOR=\"\" SERIAL=\"\" REV=\"\"\n";
  }
  CommandDoubles doubles;
  add_newer_lsblk(doubles, output);
  doubles.activate();
  ombrix::DeviceListPtr list = Device::get_block_devices_using_lsblk();
  ASSERT_EQ(list->size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    // The UUID stays in the record even when no link is found for it.
    EXPECT_EQ((*list)[i]->uuid, cases[i].uuid);
    EXPECT_EQ(*(*list)[i]->symlinks, cases[i].links) << cases[i].uuid;
  }
  EXPECT_FALSE(g_file_test("X", G_FILE_TEST_EXISTS));
}

TEST(DeviceEnumerationTest, NothingFromLsblkGivesAnEmptyListThatStillReplacesTheCache) {
  SampleMachine machine;
  Device::get_block_devices_using_lsblk();
  // The cache must hold something first, or the empty list at the end would not prove a
  // replacement.
  ASSERT_FALSE(Device::cached_list().empty());
  machine.doubles.add("lsblk", {.exit_code = 1});
  ombrix::DeviceListPtr list = Device::get_block_devices_using_lsblk();
  EXPECT_TRUE(list->empty());
  EXPECT_EQ(Device::device_list, list);
}

// The direct matcher must answer exactly what the regular expression answers.
TEST(DeviceEnumerationTest, LinePatternMatchesLikeTheRegularExpression) {
  const std::vector<std::string> columns = {"NAME", "KNAME", "LABEL", "RO", "RM", "REV"};
  // The second argument names the columns that take digits only and at least one of them; the
  // others take any text, as the expression below spells out.
  ombrix::LsblkPattern pattern(columns, {"RO", "RM"});
  EXPECT_EQ(pattern.regex_text(),
            "NAME=\"(.*)\" KNAME=\"(.*)\" LABEL=\"(.*)\" RO=\"([0-9]+)\" RM=\"([0-9]+)\" REV=\"(.*)\"");
  GRegex* regex = g_regex_new(pattern.regex_text().c_str(), static_cast<GRegexCompileFlags>(0),
                              static_cast<GRegexMatchFlags>(0), nullptr);
  ASSERT_NE(regex, nullptr);

  // No results are written down, since the engine supplies them. Greedy groups make the outcome
  // surprising: in the third line NAME runs to the last KNAME and takes a" KNAME="b" LABEL="x,
  // leaving y and z for the next two. In the fifth, LABEL swallows the first RO, RM and REV, so RO
  // is 2 and RM is 3. The seventh fails because RO needs a digit, and the eighth because REV must
  // directly follow RM.
  std::vector<std::string> lines = {
      R"(NAME="a" KNAME="b" LABEL="c" RO="0" RM="1" REV="r")",
      R"(junk NAME="a" KNAME="b" LABEL="c" RO="10" RM="1" REV="r" trailing "quote")",
      R"(NAME="a" KNAME="b" LABEL="x" KNAME="y" LABEL="z" RO="0" RM="1" REV="")",
      R"(NAME="a" KNAME="b" LABEL="c" RO="x" RM="1" REV="r")",
      R"(NAME="a" KNAME="b" LABEL="c" RO="1" RM="1" REV="r" RO="2" RM="3" REV="s")",
      R"(NAME="NAME="a" KNAME="b" LABEL="c" RO="1" RM="2" REV="r")",
      R"(NAME="" KNAME="" LABEL="" RO="" RM="" REV="")",
      R"(NAME="a" KNAME="b" LABEL="c" RO="12" RM="3" RM="4" REV="r")",
      R"(NAME="a" KNAME="b")",
      "NAME=\"a\" KNAME=\"b\" LABEL=\"tab\there\" RO=\"0\" RM=\"0\" REV=\"\"",
      "NAME=\"a\" KNAME=\"b\" LABEL=\"\xc3\xa9t\xc3\xa9\" RO=\"0\" RM=\"0\" REV=\"\"",
      "NAME=\"a\" KNAME=\"b\" LABEL=\"cr\rhere\" RO=\"0\" RM=\"0\" REV=\"\"",
  };
  for (const std::string& hostile : hostile_texts())
    lines.push_back("NAME=\"n\" KNAME=\"k\" LABEL=\"" + hostile + "\" RO=\"0\" RM=\"1\" REV=\"" + hostile +
                    "\"");

  for (const std::string& line : lines) {
    SCOPED_TRACE(line);
    // The views own no text, so the line has to outlive them.
    std::vector<std::string_view> groups;
    GMatchInfo* info = nullptr;
    const bool engine = g_regex_match(regex, line.c_str(), static_cast<GRegexMatchFlags>(0), &info);
    ASSERT_EQ(pattern.match(line, groups), engine);
    if (engine) {
      ASSERT_EQ(groups.size(), columns.size());
      for (size_t k = 0; k < columns.size(); ++k) {
        // Group 0 is the whole match, so column k is group k + 1: NAME, at index 0, is group 1.
        // The fetched string is a new allocation that has to be freed here.
        gchar* want = g_match_info_fetch(info, static_cast<gint>(k + 1));
        EXPECT_EQ(groups[k], want) << columns[k];
        g_free(want);
      }
    }
    // The match info is allocated even when nothing matched, so it is freed outside the branch.
    g_match_info_free(info);
  }
  g_regex_unref(regex);
}

TEST(DeviceEnumerationTest, BlkidLinesOfKernelAndUuidPathsWithAUuidBecomeRecords) {
  ombrix::DeviceListPtr list = ombrix::blkid_output::parse(device_fixture("blkid.txt"));
  struct BlkidRecord {
    std::string device, uuid, label, fstype;
  };
  const std::vector<BlkidRecord> table = {
      {"/dev/sda1", "1111-aaaa", "Data", "ext4"},
      // The unanchored keys: PARTUUID= before UUID=, PARTLABEL= and SEC_TYPE= come first.
      {"/dev/sda2", "p-2", "", "crypto_LUKS"},
      {"/dev/sda3", "3333", "first", "msdos"},
      {"/dev/mapper/sda2_crypt", "4444-home", "a'b$(touch X)", "ext4"},
      {"/dev/dm-1", "5555-root", "  blanks  ", "xfs"},
      {"/dev/disk/by-uuid/6666-link", "6666-link", "", "ext4"},
      {"/dev/sdc1", "broken TYPE=", "", "ext4"},
  };
  ASSERT_EQ(list->size(), table.size()) << "no UUID, /dev/loop, /dev/nvme and relative paths are skipped";
  for (size_t i = 0; i < table.size(); ++i) {
    SCOPED_TRACE(table[i].device);
    EXPECT_EQ((*list)[i]->device, table[i].device);
    EXPECT_EQ((*list)[i]->uuid, table[i].uuid);
    EXPECT_EQ((*list)[i]->label, table[i].label);
    EXPECT_EQ((*list)[i]->fstype, table[i].fstype);
    // The TYPE key of blkid names the file system and goes to fstype; the device type stays empty.
    EXPECT_EQ((*list)[i]->type, "");
  }
  // The parsed list is a temporary that ends with this statement; the copied pointer keeps the
  // record alive beyond it.
  DevicePtr lvm = ombrix::blkid_output::parse("/dev/sdb1: UUID=\"x\" TYPE=\"LVM2_member\"\n")->front();
  // Parsing leaves the type empty, so it is set by hand before asking whether this is an LVM
  // partition.
  lvm->type = "part";
  EXPECT_TRUE(lvm->is_lvm_partition()) << "blkid keeps the letter case lsblk records lose";
}

} // namespace
