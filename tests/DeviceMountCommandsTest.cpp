// Mounting and unmounting with the system's own mount and umount, on real
// loop devices with real ext4 file systems, checked against the kernel's
// mounts table; and the path rule that decides what lies at or below a
// directory, on written tables.
#include "Utility/Device/Device.h"
#include "Utility/Device/MountsFile.h"
#include "Utility/FileSystem.h"
#include "Utility/Logging.h"
#include "support/CapturedStdout.h"
#include "support/DeviceFixtures.h"
#include "support/LoopDevice.h"
#include "support/Observe.h"
#include "support/OwnMountNamespace.h"
#include "support/SharedMounts.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace quorvin::test;
using ombrix::Device;
namespace mounts_file = ombrix::mounts_file;

namespace {

// The devices mounted here are mounted, unmounted and mounted again with
// other options: no copy in another test's namespace may hold them meanwhile.
const auto* const kOwnMounts = testing::AddGlobalTestEnvironment(new OwnMountNamespace);

// One mount from the table. The path is decoded, so a name with a blank or newline compares equal
// to the text a test passed to mount.
struct KernelMount {
  std::string path;
  // The fourth column as the kernel wrote it, a comma-separated text such as "rw,relatime".
  std::string options;
};

// The kernel's own table, every line, paths decoded.
std::vector<KernelMount> kernel_mounts() {
  std::vector<KernelMount> found;
  // A table that cannot be read counts as empty, so the callers then see no mounts at all.
  const std::string table = read_file("/proc/self/mounts").value_or("");
  size_t start = 0;
  while (start < table.size()) {
    size_t end = table.find('\n', start);
    if (end == std::string::npos)
      end = table.size();
    // Without a final newline, end is the table's size and start becomes size + 1, which ends the
    // loop after this last line.
    const std::string line = table.substr(start, end - start);
    start = end + 1;
    std::vector<std::string> columns;
    size_t from = 0;
    // Only the first four columns are needed: "/dev/loop1 /mnt/a ext4 rw 0 0" gives the device,
    // "/mnt/a", "ext4" and "rw". Splitting at single blanks works because the kernel writes a
    // blank inside a path as \040, so decoding has to wait until after the split.
    for (int i = 0; i < 4; ++i) {
      const size_t blank = line.find(' ', from);
      columns.push_back(line.substr(from, blank == std::string::npos ? std::string::npos : blank - from));
      if (blank == std::string::npos)
        break;
      from = blank + 1;
    }
    // Shorter lines are skipped; an empty line, for instance, yields a single empty column.
    if (columns.size() == 4)
      found.push_back({mounts_file::decode_path(columns[1]), columns[3]});
  }
  return found;
}

// Counts exact matches of the decoded path, so file systems stacked on one directory count
// separately, and the directory must be given without a trailing slash.
int mounts_at(const std::string& dir) {
  int count = 0;
  for (const KernelMount& mount : kernel_mounts())
    count += mount.path == dir;
  return count;
}

// Gives an empty text when nothing is mounted at the directory, so the starts_with checks on the
// result fail in that case too.
std::string options_at(const std::string& dir) {
  std::string options;
  for (const KernelMount& mount : kernel_mounts())
    if (mount.path == dir)
      options = mount.options; // the latest mount is listed last
  return options;
}

// Console lines, debug lines included.
class ConsoleLines {
public:
  // The action runs to its end inside the constructor, so its mounts are already in place when the
  // next statement looks at the kernel's table. The debug setting is global, which is why the old
  // value is put back afterwards.
  explicit ConsoleLines(const std::function<void()>& action) {
    const bool saved = ombrix::logging::log_debug_to_console;
    ombrix::logging::log_debug_to_console = true;
    text_ = stdout_of(action);
    ombrix::logging::log_debug_to_console = saved;
  }
  // Matches a whole line only: "D: /x" is not found in a line "D: /x/y". The newline put before
  // the text lets its first line match as well.
  bool has(const std::string& line) const {
    return ("\n" + text_).find("\n" + line + "\n") != std::string::npos;
  }
  // Finds the part anywhere, even inside a line. This suits messages whose ending comes from the
  // system's tools, and checks that something was not printed at all.
  bool mentions(const std::string& part) const { return text_.find(part) != std::string::npos; }
  const std::string& text() const { return text_; }

private:
  std::string text_;
};

class DeviceMountCommandsTest : public testing::Test {
protected:
  void SetUp() override {
    QUORVIN_REQUIRE_ROOT();
    QUORVIN_REQUIRE_UDEV();
    QUORVIN_REQUIRE_LOOP_DEVICES();
    // Parallel tests copy the machine's mounts into namespaces of their own;
    // below a shared mount point an unmount reaches those copies too, so a
    // file system unmounted here is released and can be mounted read-only.
    shared_mnt_ = std::make_unique<SharedMountPoint>(mnt_.path());
    // A fatal failure here keeps the test body from running, but TearDown still runs; it uses only
    // mnt_ and loops_, which exist by then.
    ASSERT_EQ(shared_mnt_->error(), "");
    scope_ = std::make_unique<DeviceModelScope>();
  }

  // Whatever a test left mounted in its directory goes before the devices.
  void TearDown() override {
    // The paths come latest first and once for each mount, so a stack is taken down from the top
    // with one umount per layer. The lazy -l detaches a file system even when a failed test left
    // it in use.
    for (const std::string& path :
         mounts_file::paths_at_or_below(read_file("/proc/self/mounts").value_or(""), mnt_.path()))
      run({"umount", "-l", "--", path});
    loops_.clear();
  }

  // The device stays owned by loops_; the returned pointer holds until TearDown, and adding more
  // devices does not move it. An empty fs_type is what the tests use for a device without a file
  // system. Null means failure, already reported, but ADD_FAILURE does not stop the test, so
  // callers assert on the pointer before using it.
  LoopDevice* add(const std::string& fs_type = "ext4") {
    std::string why;
    auto loop = LoopDevice::create({.fs_type = fs_type}, &why);
    if (!loop) {
      ADD_FAILURE() << why;
      return nullptr;
    }
    loops_.push_back(std::move(loop));
    return loops_.back().get();
  }

  // Lists the block devices before the lookup, so the listing is taken after the device was added.
  // Tests that need a UUID assert that the result is not empty.
  std::string uuid_of(const LoopDevice& loop) {
    Device::get_block_devices_using_lsblk();
    return Device::get_uuid_by_name(loop.path());
  }

  // Declared first and so destroyed last: the directory outlives the shared mount point set up on
  // it.
  ScratchDir mnt_{"quorvin-direct-mnt"};
  std::unique_ptr<SharedMountPoint> shared_mnt_;
  std::unique_ptr<DeviceModelScope> scope_;
  std::vector<std::unique_ptr<LoopDevice>> loops_;
};

TEST_F(DeviceMountCommandsTest, MountsAtADirectoryAndCountsAMatchingMountAsDone) {
  LoopDevice* loop = add();
  ASSERT_NE(loop, nullptr);
  ASSERT_FALSE(uuid_of(*loop).empty());
  const std::string dev = loop->path();
  // None of these three levels exists yet, so the mount has to make the parent directories too.
  const std::string dir = mnt_ / "deep/er/dir";

  ConsoleLines first([&] { EXPECT_TRUE(Device::mount(dev, dir, "")); });
  EXPECT_EQ(mounts_at(dir), 1);
  EXPECT_TRUE(first.has("Mounted '" + dev + "' at '" + dir + "'")) << first.text();
  EXPECT_TRUE(first.has("D: arg=" + dev + ", device=" + dev)) << first.text();

  // Empty options are contained in every options text: nothing runs again.
  ConsoleLines again([&] { EXPECT_TRUE(Device::mount(dev, dir, "")); });
  // A second mount on top of the first would make this 2.
  EXPECT_EQ(mounts_at(dir), 1);
  EXPECT_TRUE(again.has(dev + " is mounted at: " + dir + ", options: " + options_at(dir))) << again.text();
  EXPECT_TRUE(again.has("D: " + dir)) << again.text();
  EXPECT_FALSE(again.mentions("Unmounting from"));

  // "ro" is not in "rw,relatime": unmounted and mounted again read-only.
  ConsoleLines read_only([&] { EXPECT_TRUE(Device::mount(dev, dir, "ro")); });
  EXPECT_EQ(mounts_at(dir), 1);
  // Checks the start of the text because "ro" may also appear later, as in "errors=remount-ro".
  EXPECT_TRUE(options_at(dir).starts_with("ro,")) << options_at(dir);
  EXPECT_TRUE(read_only.has("D: Unmounting from: '" + dir + "'")) << read_only.text();
  EXPECT_TRUE(read_only.has("Mounted '" + dev + "' (ro) at '" + dir + "'")) << read_only.text();

  // "ro" inside "rw,relatime,errors=remount-ro" counts as the wanted options.
  ASSERT_TRUE(Device::mount(dev, dir, "rw,errors=remount-ro"));
  // These two checks make sure the next step tests what it claims: the mount is writable, and "ro"
  // occurs only inside another option.
  ASSERT_TRUE(options_at(dir).starts_with("rw,")) << options_at(dir);
  ASSERT_NE(options_at(dir).find("errors=remount-ro"), std::string::npos) << options_at(dir);
  ConsoleLines contained([&] { EXPECT_TRUE(Device::mount(dev, dir, "ro")); });
  EXPECT_TRUE(options_at(dir).starts_with("rw,")) << "not mounted again";
  EXPECT_TRUE(contained.has(dev + " is mounted at: " + dir + ", options: " + options_at(dir)))
      << contained.text();
}

TEST_F(DeviceMountCommandsTest, MountsByUuidAndSilently) {
  LoopDevice* loop = add();
  ASSERT_NE(loop, nullptr);
  const std::string uuid = uuid_of(*loop);
  ASSERT_FALSE(uuid.empty());

  ConsoleLines by_uuid([&] { EXPECT_TRUE(Device::mount(uuid, mnt_ / "by-uuid", "")); });
  EXPECT_EQ(mounts_at(mnt_ / "by-uuid"), 1);
  // Here the argument and the device differ, which shows that the UUID was resolved to the loop
  // device's path.
  EXPECT_TRUE(by_uuid.has("D: arg=" + uuid + ", device=" + loop->path())) << by_uuid.text();
  EXPECT_TRUE(by_uuid.has("Mounted '" + loop->path() + "' at '" + mnt_ / "by-uuid" + "'")) << by_uuid.text();

  ConsoleLines silent([&] { EXPECT_TRUE(Device::mount(uuid, mnt_ / "quiet", "", true)); });
  EXPECT_EQ(mounts_at(mnt_ / "quiet"), 1);
  EXPECT_FALSE(silent.mentions("Mounted")) << silent.text();
  // The second call meets a matching mount, so this covers the other message, the one for a device
  // that is mounted already.
  ConsoleLines silent_again([&] { EXPECT_TRUE(Device::mount(uuid, mnt_ / "quiet", "", true)); });
  EXPECT_FALSE(silent_again.mentions("is mounted at")) << silent_again.text();
}

TEST_F(DeviceMountCommandsTest, FailedMountIsFalseWithTheToolsError) {
  LoopDevice* blank = add("");
  ASSERT_NE(blank, nullptr);
  const std::string dir = mnt_ / "blank";
  ConsoleLines out([&] { EXPECT_FALSE(Device::mount(blank->path(), dir, "")); });
  EXPECT_EQ(mounts_at(dir), 0);
  EXPECT_TRUE(out.has("E: Failed to mount device '" + blank->path() + "' at mount point '" + dir + "'"))
      << out.text();
  // The line above is matched whole; this one only by its start, since the rest is the mount
  // tool's own wording.
  EXPECT_TRUE(out.mentions("E: mount: ")) << out.text();
  EXPECT_TRUE(ombrix::file_system::dir_exists(dir)) << "the directory is made first";
}

TEST_F(DeviceMountCommandsTest, AutomountUsesTheUuidUnderThePrefixOrWhereTheDeviceIsMounted) {
  LoopDevice* fresh = add();
  LoopDevice* elsewhere = add();
  ASSERT_NE(fresh, nullptr);
  ASSERT_NE(elsewhere, nullptr);
  // The blank, quote and $( ) would be split or expanded if the path reached a shell unquoted.
  const std::string prefix = mnt_ / "media/it's $(user)";
  const std::string fresh_uuid = uuid_of(*fresh);
  ASSERT_FALSE(fresh_uuid.empty());

  const std::string expected = prefix + "/" + fresh_uuid;
  EXPECT_EQ(Device::automount(fresh->path(), "", prefix), expected);
  EXPECT_EQ(mounts_at(expected), 1);
  EXPECT_EQ(Device::automount(fresh_uuid, "ro", prefix), expected) << "mounted already: where it is";
  EXPECT_EQ(mounts_at(expected), 1);

  ASSERT_TRUE(elsewhere->mount(mnt_ / "elsewhere"));
  // Read after the mount, so the device listing is taken with the device already mounted
  // elsewhere.
  const std::string elsewhere_uuid = uuid_of(*elsewhere);
  EXPECT_EQ(Device::automount(elsewhere_uuid, "", prefix), mnt_ / "elsewhere");
  EXPECT_FALSE(ombrix::file_system::file_or_dir_exists(prefix + "/" + elsewhere_uuid)) << "nothing mounted";
  EXPECT_EQ(mounts_at(mnt_ / "elsewhere"), 1);
}

TEST_F(DeviceMountCommandsTest, AutomountOfADeviceWithoutUuidLeavesThePrefixAlone) {
  LoopDevice* fresh = add();
  LoopDevice* blank = add("");
  ASSERT_NE(fresh, nullptr);
  ASSERT_NE(blank, nullptr);
  const std::string prefix = mnt_ / "media";
  // Puts a mount below the prefix first. With an empty UUID the target would be the prefix itself,
  // and handling that path as a mount point could disturb this one; the last check shows it is
  // still there.
  const std::string mounted = Device::automount(fresh->path(), "", prefix);
  ASSERT_FALSE(mounted.empty());

  ConsoleLines out([&] { EXPECT_EQ(Device::automount(blank->path(), "", prefix), ""); });
  EXPECT_TRUE(out.has("E: No file-system UUID for '" + blank->path() + "'")) << out.text();
  EXPECT_EQ(mounts_at(mounted), 1);
}

TEST_F(DeviceMountCommandsTest, UnmountTakesTheDirectoryAndWhatIsBelowItOnly) {
  LoopDevice* loop = add();
  LoopDevice* over = add();
  ASSERT_NE(loop, nullptr);
  ASSERT_NE(over, nullptr);
  const std::string a = mnt_ / "a";
  // One file system at several places, a second one stacked over a/b, which
  // hides a/b/c: the stacked one must go first, then a/b/c is reachable.
  for (const std::string& dir : {a, a + "/b", a + "/b/c", mnt_ / "ab", mnt_ / "a-b"})
    ASSERT_TRUE(loop->mount(dir)) << dir;
  // Read latest first, the mounts at or below a are now the stacked a/b, a/b/c, the first a/b and
  // a. In that order each one is reachable when its turn comes.
  ASSERT_TRUE(over->mount(a + "/b"));
  ASSERT_EQ(mounts_at(a + "/b"), 2);

  ConsoleLines out([&] { EXPECT_TRUE(Device::unmount(a + "/")); });
  // The message repeats the argument as given, trailing slash included.
  EXPECT_TRUE(out.has("D: Unmounting from: '" + a + "/'")) << out.text();
  EXPECT_EQ(mounts_at(a), 0);
  EXPECT_EQ(mounts_at(a + "/b"), 0);
  EXPECT_EQ(mounts_at(a + "/b/c"), 0);
  // Both names begin with the text of a but have no slash after it, so they must stay.
  EXPECT_EQ(mounts_at(mnt_ / "ab"), 1);
  EXPECT_EQ(mounts_at(mnt_ / "a-b"), 1);

  // Nothing at or below: true at once, nothing runs (a mere prefix is not below).
  ConsoleLines nothing([&] { EXPECT_TRUE(Device::unmount(a)); });
  EXPECT_FALSE(nothing.mentions("Unmounting from")) << nothing.text();
  EXPECT_EQ(mounts_at(mnt_ / "ab"), 1);

  // A directory mounted over a deeper mount point hides it: the upper one goes first.
  const std::string c = mnt_ / "c";
  ASSERT_TRUE(loop->mount(c + "/d"));
  ASSERT_TRUE(over->mount(c));
  EXPECT_TRUE(Device::unmount(c));
  EXPECT_EQ(mounts_at(c), 0);
  EXPECT_EQ(mounts_at(c + "/d"), 0);
}

TEST_F(DeviceMountCommandsTest, UnmountOfABusyMountIsFalseWithTheToolsError) {
  LoopDevice* loop = add();
  ASSERT_NE(loop, nullptr);
  const std::string dir = mnt_ / "busy";
  ASSERT_TRUE(loop->mount(dir));
  // The open file keeps the file system busy, so a plain umount is refused. O_CLOEXEC keeps the
  // descriptor out of the programs that are started, and it must stay open until the unmount has
  // been tried.
  const int fd = ::open((dir + "/held").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ConsoleLines out([&] { EXPECT_FALSE(Device::unmount(dir)); });
  ::close(fd);
  EXPECT_TRUE(out.has("E: Failed to unmount")) << out.text();
  EXPECT_TRUE(out.mentions("E: umount: ")) << out.text();
  // Still mounted after the file is closed, so the failed call did not detach it lazily either.
  EXPECT_EQ(mounts_at(dir), 1);
}

TEST_F(DeviceMountCommandsTest, HostileDirectoryNamesAreMountedAndUnmountedExactly) {
  LoopDevice* loop = add();
  ASSERT_NE(loop, nullptr);
  ASSERT_FALSE(uuid_of(*loop).empty());
  // Names that a pattern match would widen to these neighbours.
  const std::vector<std::string> neighbours = {"new", "line", "aXc", "*globXx]", "semi"};
  // The same device is mounted at all the neighbours, so each mount in the loop below adds one
  // more place for a device that is already mounted, and its unmount must take away that place
  // alone.
  for (const std::string& name : neighbours)
    ASSERT_TRUE(loop->mount(mnt_ / name)) << name;

  std::vector<std::string> names = hostile_texts();
  // Read as a regular expression, "a.c" would match the neighbour "aXc" and "^new$" would match
  // "new". The name ending in a backslash tests the escaping at the very end of a path.
  names.insert(names.end(), {"a.c", "[a-z]*", "^new$", ".*", "dir\\"});
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const std::string dir = mnt_ / name;
    EXPECT_TRUE(Device::mount(loop->path(), dir, ""));
    EXPECT_EQ(mounts_at(dir), 1);
    EXPECT_TRUE(Device::unmount(dir));
    EXPECT_EQ(mounts_at(dir), 0);
    for (const std::string& neighbour : neighbours)
      EXPECT_EQ(mounts_at(mnt_ / neighbour), 1) << neighbour;
  }
  // Relative names, looked up in the working directory: neither may have appeared there through a
  // name being run as a command.
  for (const std::string trap : {"pwned", "X"})
    EXPECT_FALSE(ombrix::file_system::file_or_dir_exists(trap)) << trap;
}

// ---- the path rule, on written tables ---------------------------------------

struct PathRuleCase {
  std::string path;
  std::string dir;
  bool at_or_below;
};

// The character after the directory decides: "/mnt/ab" begins with "/mnt/a" but goes on with "b",
// so it is outside. Trailing slashes on the directory do not matter, "/" holds every absolute
// path, and an empty directory holds nothing, not even "/". Nothing in the directory acts as a
// pattern.
TEST(MountsFilePathRuleTest, AtOrBelowIsTheDirectoryOrASlashAfterIt) {
  const std::vector<PathRuleCase> cases = {
      {"/mnt/a", "/mnt/a", true},
      {"/mnt/a/b", "/mnt/a", true},
      {"/mnt/a/b", "/mnt/a/", true},
      {"/mnt/a/b", "/mnt/a//", true},
      {"/mnt/ab", "/mnt/a", false},
      {"/mnt/a-b", "/mnt/a", false},
      {"/mnt", "/mnt/a", false},
      {"/mnt/abc", "/mnt/a.c", false},
      {"/mnt/a.c/d", "/mnt/a.c", true},
      {"/mnt/new", "/mnt/new\nline", false},
      {"/mnt/x", "/mnt/.*", false},
      {"/anything", "/", true},
      {"/", "/", true},
      {"/mnt/a", "", false},
      {"/", "", false},
  };
  for (const PathRuleCase& c : cases)
    EXPECT_EQ(mounts_file::is_at_or_below(c.path, c.dir), c.at_or_below) << c.path << " in " << c.dir;
}

TEST(MountsFilePathRuleTest, PathsAtOrBelowAreDecodedAndTheLatestFirst) {
  // Holds a path with an escaped blank, one with an escaped newline, a neighbour that only shares
  // a prefix, two mounts at one path and an empty line.
  const std::string table = "/dev/loop1 /mnt/a ext4 rw 0 0\n"
                            "tmpfs /mnt/a/b\\040c tmpfs rw 0 0\n"
                            "/dev/loop1 /mnt/ab ext4 rw 0 0\n"
                            "/dev/loop2 /mnt/a/b ext4 rw 0 0\n"
                            "/dev/loop3 /mnt/a/b ext4 rw 0 0\n"
                            "/dev/loop3 /mnt/a/new\\012line ext4 rw 0 0\n"
                            "\n"
                            "/dev/loop4 /mnt/a/b/c/d ext4 rw 0 0\n";
  // The table's order reversed, without /mnt/ab. /mnt/a/b stays in twice, since each of its mounts
  // needs an unmount of its own.
  const std::vector<std::string> expected = {"/mnt/a/b/c/d", "/mnt/a/new\nline", "/mnt/a/b",
                                             "/mnt/a/b",     "/mnt/a/b c",       "/mnt/a"};
  EXPECT_EQ(mounts_file::paths_at_or_below(table, "/mnt/a"), expected);
  // The directory is given decoded, with a real blank, and is compared with the decoded path
  // rather than the \040 in the table.
  EXPECT_EQ(mounts_file::paths_at_or_below(table, "/mnt/a/b c"), std::vector<std::string>{"/mnt/a/b c"});
  EXPECT_TRUE(mounts_file::paths_at_or_below(table, "/mnt/a.").empty());
  // Eight lines less the empty one make seven; /mnt/ab counts here because no directory narrows
  // the list.
  EXPECT_EQ(mounts_file::mount_paths(table).size(), 7u);
}

} // namespace
