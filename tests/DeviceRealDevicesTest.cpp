// The whole model on real loop devices: ext4 with hostile labels mounted at
// hostile paths, xfs and btrfs where the tools exist, a GPT image split into
// partitions, a LUKS container. Every record is checked against what the
// kernel itself says (lsblk --json, /sys, statvfs, the directories we
// mounted), and no label or path may ever run anything.
#include "Utility/Device/Device.h"
#include "Utility/FileSystem.h"
#include "support/DeviceFixtures.h"
#include "support/LoopDevice.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <json-glib/json-glib.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <map>

using namespace quorvin::test;
using ombrix::Device;
using ombrix::DeviceList;
using ombrix::DevicePtr;

namespace {

// What the kernel (through lsblk's JSON and /sys) says about one device.
struct KernelView {
  std::string type, fstype, label, uuid, pkname;
  int64_t size = 0;
};

// Asks lsblk for one flat row per device and keys the rows by KNAME, so a partition can be looked
// up without walking its disk. A failed run or unreadable JSON gives an empty map, which the
// callers then meet as a failed count() or a throwing at(). If a name came twice, the later row
// would win.
std::map<std::string, KernelView> kernel_devices() {
  std::map<std::string, KernelView> devices;
  std::string out;
  // --bytes makes SIZE a plain number. Without it lsblk writes rounded text such as "16M", which
  // could not be read as an integer or compared exactly.
  if (run({"lsblk", "--json", "--bytes", "--list", "--output", "KNAME,TYPE,FSTYPE,LABEL,UUID,SIZE,PKNAME"},
          &out) != 0)
    return devices;
  JsonParser* parser = json_parser_new();
  if (json_parser_load_from_data(parser, out.c_str(), -1, nullptr)) {
    JsonArray* rows =
        json_object_get_array_member(json_node_get_object(json_parser_get_root(parser)), "blockdevices");
    for (guint i = 0; i < json_array_get_length(rows); ++i) {
      JsonObject* row = json_array_get_object_element(rows, i);
      // lsblk writes null for a column that has no value, such as the label of an unlabelled
      // device. A missing member and a null both become an empty string here, because a
      // std::string must not be built from a null pointer.
      auto text = [row](const char* key) {
        JsonNode* node = json_object_get_member(row, key);
        return node == nullptr || JSON_NODE_HOLDS_NULL(node) ? std::string()
                                                             : std::string(json_node_get_string(node));
      };
      KernelView view{text("type"), text("fstype"), text("label"),
                      text("uuid"), text("pkname"), json_object_get_int_member(row, "size")};
      devices[text("kname")] = view;
    }
  }
  // The rows and nodes belong to the parser. Every text was copied into a KernelView first, so the
  // map stays valid after this.
  g_object_unref(parser);
  return devices;
}

// The sysfs file counts units of 512 bytes whatever the device's own block size is: 32768 for a 16
// MiB device, times 512 gives 16777216. An unreadable file gives -1, which no real size equals.
int64_t sys_size(const std::string& kname) {
  auto sectors = read_file("/sys/class/block/" + kname + "/size");
  return sectors ? g_ascii_strtoll(sectors->c_str(), nullptr, 10) * 512 : -1;
}

// Null when the name is not in the list, so callers assert on the result before they use it.
DevicePtr by_kname(const DeviceList& list, const std::string& kname) {
  for (const DevicePtr& dev : list)
    if (dev->kname == kname)
      return dev;
  return nullptr;
}

// Four characters and the terminator fit the buffer: '$' is 0x24 and comes out as \x24.
std::string hex_escape(unsigned char c) {
  char buffer[8];
  g_snprintf(buffer, sizeof buffer, "\\x%02x", c);
  return buffer;
}

// How lsblk --pairs writes a value: quote, backslash, backquote, dollar and
// every byte that is not printable ASCII as \xNN.
std::string pairs_escaped(const std::string& value) {
  std::string out;
  for (unsigned char c : value) {
    // Blanks and single quotes are printable and stay: a'b$(touch X) becomes a'b\x24(touch X). A
    // two-byte UTF-8 letter becomes two escapes, one for each byte.
    if (c == '"' || c == '\\' || c == '`' || c == '$' || c < 0x20 || c > 0x7e)
      out += hex_escape(c);
    else
      out += static_cast<char>(c);
  }
  return out;
}

std::string base(const std::string& path) {
  return ombrix::file_system::file_basename(path);
}

// Runs the test body from a scratch directory, so that a label or path that
// a shell ever expanded would leave its file there.
class ScopedCwd {
public:
  // The old directory is read before the change, as the destructor needs it to go back. EXPECT is
  // used because the ASSERT macros return from the function and cannot stand in a constructor.
  explicit ScopedCwd(const std::string& dir) : saved_(g_get_current_dir()) {
    EXPECT_EQ(::chdir(dir.c_str()), 0);
  }
  ~ScopedCwd() {
    EXPECT_EQ(::chdir(saved_), 0);
    g_free(saved_);
  }

private:
  // Allocated by g_get_current_dir(), so this object owns it and releases it with g_free().
  gchar* saved_;
};

class DeviceRealDevicesTest : public testing::Test {
protected:
  void SetUp() override {
    QUORVIN_REQUIRE_ROOT();
    QUORVIN_REQUIRE_UDEV();
    QUORVIN_REQUIRE_LOOP_DEVICES();
    scope_ = std::make_unique<DeviceModelScope>();
    // From here on a relative path lands in trap_, so a "touch X" that a shell had taken out of a
    // label would leave X where expect_nothing_ran() looks.
    cwd_ = std::make_unique<ScopedCwd>(trap_.path());
  }

  // A loop device with the file system; none (the failure added) when it
  // cannot be made.
  LoopDevice* add(const std::string& fs_type, const std::string& label, int size_mb = 16) {
    std::string why;
    auto loop = LoopDevice::create({.size_mb = size_mb, .fs_type = fs_type, .label = label}, &why);
    if (!loop) {
      ADD_FAILURE() << why;
      return nullptr;
    }
    // loops_ owns the device and the caller gets a borrowed pointer. Growing the vector moves only
    // the unique_ptrs, so pointers handed out earlier stay valid until the fixture is destroyed.
    loops_.push_back(std::move(loop));
    return loops_.back().get();
  }

  // X and pwned are the files that the touch commands in the labels and mount names would create.
  // Call it at the end of a test; a new hostile text needs one of these two names to be noticed.
  void expect_nothing_ran() {
    for (const std::string name : {"X", "pwned"}) {
      EXPECT_FALSE(g_file_test((trap_ / name).c_str(), G_FILE_TEST_EXISTS)) << name;
      for (const std::string& dir : mounted_dirs_)
        EXPECT_FALSE(g_file_test((dir + "/" + name).c_str(), G_FILE_TEST_EXISTS)) << dir << "/" << name;
    }
  }

  ScratchDir trap_{"quorvin-trap"};
  ScratchDir mounts_{"quorvin-mnt"};
  std::unique_ptr<DeviceModelScope> scope_;
  std::unique_ptr<ScopedCwd> cwd_;
  // Members are destroyed in reverse order, so the loop devices go before cwd_ leaves the trap
  // directory, and both go before the scratch directories. Keep this order, since the devices are
  // mounted below mounts_.
  std::vector<std::unique_ptr<LoopDevice>> loops_;
  std::vector<std::string> mounted_dirs_;
};

TEST_F(DeviceRealDevicesTest, RecordsLinksSpaceAndMountsMatchTheKernel) {
  struct Volume {
    std::string fs_type, label, mount_name;
    int size_mb;
  };
  std::vector<Volume> volumes = {
      {"ext4", "a'b$(touch X)", "with blank 'quote' \"double\"", 16},
      {"ext4", "<b>bold</b> &", "back\\slash\ttab $(touch pwned)", 16},
      {"ext4", "`touch pwned`", "", 16},
  };
  if (have_command("mkfs.xfs"))
    volumes.push_back({"xfs", "x y", "xfs mount", 320});
  if (have_command("mkfs.btrfs"))
    volumes.push_back({"btrfs", "$HOME ${PATH}", "btrfs\nnewline", 128});

  std::vector<LoopDevice*> made;
  for (const Volume& volume : volumes) {
    LoopDevice* loop = add(volume.fs_type, volume.label, volume.size_mb);
    ASSERT_NE(loop, nullptr);
    made.push_back(loop);
    // An empty mount name leaves the volume unmounted, which gives the loop below a case where the
    // size must come from the device and not from a file system.
    if (!volume.mount_name.empty()) {
      const std::string dir = mounts_ / volume.mount_name;
      ASSERT_TRUE(loop->mount(dir)) << dir;
      mounted_dirs_.push_back(dir);
    }
  }

  // Both views are taken once, after the last mount, so they describe the same state.
  ombrix::DeviceListPtr list = Device::get_filesystems(true, true);
  const std::map<std::string, KernelView> kernel = kernel_devices();
  size_t mounted = 0;
  for (size_t i = 0; i < volumes.size(); ++i) {
    const Volume& volume = volumes[i];
    const std::string kname = made[i]->name();
    SCOPED_TRACE(kname + " " + volume.fs_type);
    DevicePtr dev = by_kname(*list, kname);
    ASSERT_NE(dev, nullptr);
    ASSERT_TRUE(kernel.count(kname));
    const KernelView& k = kernel.at(kname);

    EXPECT_EQ(dev->device, "/dev/" + kname);
    EXPECT_EQ(dev->type, "loop");
    EXPECT_EQ(dev->type, k.type);
    EXPECT_EQ(dev->fstype, volume.fs_type);
    EXPECT_EQ(dev->fstype, k.fstype);
    // The JSON parser has already decoded k.label to its raw bytes, so it is escaped here to match
    // the record.
    EXPECT_EQ(dev->label, pairs_escaped(k.label)) << "kept exactly as lsblk --pairs prints it";
    EXPECT_EQ(dev->uuid, k.uuid);
    ASSERT_FALSE(dev->uuid.empty());
    EXPECT_EQ(*dev->symlinks, std::vector<std::string>{"/dev/disk/by-uuid/" + dev->uuid});
    // udev links are relative: by-uuid lies two levels below /dev, hence the two steps up.
    EXPECT_EQ(ombrix::file_system::file_get_symlink_target(dev->symlinks->front()).value_or(""),
              "../../" + kname);
    EXPECT_FALSE(dev->has_parent());

    if (volume.mount_name.empty()) {
      EXPECT_EQ(dev->size_bytes, sys_size(kname)) << "unmounted: lsblk's device size";
      EXPECT_EQ(dev->size_bytes, k.size);
      EXPECT_EQ(dev->used_bytes, 0);
      EXPECT_TRUE(dev->mount_points->empty());
      EXPECT_EQ(dev->description_usage(), "");
      continue;
    }
    ++mounted;
    // mounted_dirs_ has no entry for the unmounted volume, so it needs its own counter. With xfs
    // present, volume 3 is the third mounted one and takes index 2.
    const std::string dir = mounted_dirs_[mounted - 1];
    struct statvfs fs {};
    ASSERT_EQ(::statvfs(dir.c_str(), &fs), 0);
    // statvfs counts blocks in units of f_frsize, not f_bsize.
    EXPECT_EQ(dev->size_bytes, static_cast<int64_t>(fs.f_blocks * fs.f_frsize))
        << "mounted: df's file-system size";
    // Used space is measured against f_bfree, available space against f_bavail, which leaves out
    // blocks reserved for root. With 1000 blocks, 300 free and 250 available, used is 700 and
    // available 250, so the two need not add up to the size.
    EXPECT_EQ(dev->used_bytes, static_cast<int64_t>((fs.f_blocks - fs.f_bfree) * fs.f_frsize));
    EXPECT_EQ(dev->available_bytes, static_cast<int64_t>(fs.f_bavail * fs.f_frsize));
    ASSERT_EQ(dev->mount_points->size(), 1u);
    // The kernel writes blank, tab, newline and backslash in the mounts file as \040, \011, \012
    // and \134. The mount names above hold these characters, so a missed escape shows up here.
    EXPECT_EQ(dev->mount_points->front()->mount_point, dir) << "every escape of the mounts file decoded";
    EXPECT_TRUE(ombrix::file_system::dir_exists(dev->mount_points->front()->mount_point));
    EXPECT_NE(dev->mount_points->front()->mount_options.find("rw"), std::string::npos);

    // The texts carry the label unchanged (and the usage, once df knows it).
    const std::string size0 =
        ombrix::file_system::format_file_size(static_cast<uint64_t>(dev->size_bytes), false, "", true, 0);
    // The simple description drops bold tags wherever they stand, even those from the label:
    // "<b>bold</b> &" is expected as "bold &". The tooltip check below still wants the label with
    // its tags.
    std::string simple = kname + " (" + dev->label + ") ~ " + volume.fs_type + " (" + size0 + ")";
    for (const char* bold : {"<b>", "</b>"})
      for (size_t at; (at = simple.find(bold)) != std::string::npos;)
        simple.erase(at, std::string(bold).size());
    EXPECT_EQ(dev->description_simple(), simple);
    EXPECT_NE(dev->tooltip_text().find(dev->label), std::string::npos);
    EXPECT_FALSE(dev->description_usage().empty());
    EXPECT_EQ(Device::get_device_by_path(dir)->uuid, dev->uuid);
    EXPECT_EQ(Device::get_device_mount_points(dev->device)->front()->mount_point, dir);
    EXPECT_TRUE(Device::mount_point_in_use(dir));
  }
  expect_nothing_ran();
}

TEST_F(DeviceRealDevicesTest, GptPartitionsAreChildrenOfTheirLoopDevice) {
  LoopDevice* loop = add("gpt", "part$(touch X)", 64);
  ASSERT_NE(loop, nullptr);
  ASSERT_EQ(loop->partitions().size(), 2u);

  ombrix::DeviceListPtr list = Device::get_filesystems(true, true);
  DevicePtr disk = by_kname(*list, loop->name());
  ASSERT_NE(disk, nullptr);
  std::vector<std::string> children;
  for (const DevicePtr& child : *disk->children)
    children.push_back(child->device);
  // Compares order as well as content, so a missing, extra or swapped partition fails.
  EXPECT_EQ(children, loop->partitions());
  const std::map<std::string, KernelView> kernel = kernel_devices();
  for (const std::string& part_path : loop->partitions()) {
    const std::string kname = base(part_path);
    SCOPED_TRACE(kname);
    DevicePtr part = by_kname(*list, kname);
    ASSERT_NE(part, nullptr);
    EXPECT_EQ(part->type, "part");
    EXPECT_EQ(part->pkname, loop->name());
    EXPECT_EQ(part->pkname, kernel.at(kname).pkname);
    // sysfs nests a partition's directory inside that of its disk, which confirms the parent
    // independently of lsblk.
    EXPECT_TRUE(g_file_test(("/sys/class/block/" + loop->name() + "/" + kname).c_str(), G_FILE_TEST_IS_DIR));
    // The link to the parent is weak and must be locked. It has to give the very record in the
    // list, not an equal copy.
    EXPECT_EQ(part->parent.lock(), disk);
    EXPECT_EQ(part->size_bytes, sys_size(kname));
    EXPECT_EQ(part->label, pairs_escaped("part$(touch X)"));
    EXPECT_EQ(part->get_short_name_with_parent(), kname) << "the parent is no partition";
  }

  // Mounting the second partition afterwards: a re-read sees it, keeps order.
  DevicePtr second = by_kname(*list, base(loop->partitions()[1]));
  const int32_t order = second->order;
  const std::string dir = mounts_ / "part two 'x'";
  ASSERT_TRUE(loop->mount(dir, loop->partitions()[1]));
  mounted_dirs_.push_back(dir);
  // A record is a snapshot: the mount made just now does not show until query_changes() reads the
  // device again.
  EXPECT_FALSE(second->get_is_mounted());
  // The same object comes back, updated in place, so pointers held elsewhere see the new mount
  // too.
  EXPECT_EQ(second->query_changes(false), second);
  EXPECT_EQ(second->order, order);
  ASSERT_EQ(second->mount_points->size(), 1u);
  EXPECT_EQ(second->mount_points->front()->mount_point, dir);
  EXPECT_EQ(second->used_bytes, 0) << "re-read without space";
  second->query_disk_space();
  EXPECT_GT(second->used_bytes, 0);
  EXPECT_TRUE(Device::device_is_mounted(second->uuid));
  expect_nothing_ran();
}

TEST_F(DeviceRealDevicesTest, LuksContainerIsReportedAsLuks) {
  QUORVIN_REQUIRE_COMMAND("cryptsetup");
  std::string why;
  std::unique_ptr<LoopDevice> luks = make_luks_loop("pass'$(touch X)\nword", &why);
  ASSERT_TRUE(luks) << why;
  std::string uuid;
  ASSERT_EQ(run({"cryptsetup", "luksUUID", luks->path()}, &uuid), 0);
  // cryptsetup ends its output with a newline, which would break the comparison and the by-uuid
  // path below.
  uuid = uuid.substr(0, uuid.find('\n'));

  ombrix::DeviceListPtr list = Device::get_filesystems(false, true);
  DevicePtr dev = by_kname(*list, luks->name());
  ASSERT_NE(dev, nullptr);
  EXPECT_EQ(kernel_devices().at(luks->name()).fstype, "crypto_LUKS");
  // lsblk's crypto_LUKS is stored under the shorter name, so code that tests the type must compare
  // with "luks".
  EXPECT_EQ(dev->fstype, "luks");
  EXPECT_EQ(dev->uuid, uuid);
  EXPECT_TRUE(dev->has_linux_filesystem());
  EXPECT_FALSE(dev->is_encrypted_partition()) << "a whole loop device is no partition";
  EXPECT_FALSE(dev->has_children()) << "no mapping can be opened here";
  EXPECT_EQ(Device::get_device_by_name("/dev/disk/by-uuid/" + uuid), dev);
  // The container is 24 MiB, 25165824 bytes. With no label the parentheses after the name are left
  // out altogether.
  EXPECT_EQ(dev->description_simple(),
            luks->name() + " ~ luks (" +
                ombrix::file_system::format_file_size(24ULL << 20, false, "", true, 0) + ")");
  expect_nothing_ran();
}

TEST_F(DeviceRealDevicesTest, BlkidWithHostileNamesRunsNothing) {
  LoopDevice* loop = add("ext4", "a'b$(touch X)");
  ASSERT_NE(loop, nullptr);
  // blkid keeps only /dev/sd*, /dev/hd*, /dev/dm* and mapper and by-uuid
  // paths: a loop device gives no record, but blkid itself succeeds.
  EXPECT_TRUE(Device::get_block_devices_using_blkid(loop->path())->empty());
  // Each text is passed as the device name. The result is dereferenced, so even a name that
  // matches nothing must give an empty list and not null.
  for (const std::string& hostile : hostile_texts())
    EXPECT_TRUE(Device::get_block_devices_using_blkid(hostile)->empty());
  expect_nothing_ran();
}

} // namespace
