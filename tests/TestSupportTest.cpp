// The test bed's own helpers, proved on the real parts they stand for.
#include "Utility/ChildProcess.h"
#include "Utility/Device/MountsFile.h"
#include "support/CommandDoubles.h"
#include "support/ExitWatcher.h"
#include "support/InteractiveChild.h"
#include "support/LoopDevice.h"
#include "support/Observe.h"
#include "support/ProcessScan.h"
#include "support/TestBed.h"

#include <gtest/gtest.h>

#include <glib.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

using namespace quorvin::test;
using namespace std::chrono_literals;

namespace {

// Runs the test helpers against real programs and devices. The first two tests register a command
// double, activate it, start it through run_child and compare its reply and the recorded call with
// what was sent. The other two build loop devices and have lsblk and blkid read back the label and
// the partition types.
TEST(CommandDoublesTest, RecordsEveryArgumentAndTheInputUnchanged) {
  CommandDoubles doubles;
  doubles.add("probe", {.std_out = "canned\n", .std_err = "warned\n", .exit_code = 3});
  doubles.activate();
  std::vector<std::string> args{"plain", ""};
  args.insert(args.end(), hostile_texts().begin(), hostile_texts().end());

  std::vector<std::string> argv{"probe"};
  argv.insert(argv.end(), args.begin(), args.end());
  ombrix::ChildOptions options;
  // The explicit length carries the bytes behind the embedded NUL; construction from a plain C
  // string would stop there.
  options.input = std::string("line one\n\xc3\xa9\0tail", 15);
  ombrix::CommandResult result = ombrix::run_child(argv, options);

  // The status is in the raw wait form, with the exit code in the second byte: 3 becomes 768.
  EXPECT_EQ(result.status, 3 << 8);
  EXPECT_EQ(result.std_out.value_or(""), "canned\n");
  EXPECT_EQ(result.std_err.value_or(""), "warned\n");
  std::vector<RecordedCall> calls = doubles.calls("probe");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].argv, args);
  EXPECT_EQ(calls[0].input, *options.input);
  EXPECT_TRUE(doubles.calls("other").empty());
}

TEST(CommandDoublesTest, BodyRunsInPlaceOfTheCannedReply) {
  CommandDoubles doubles;
  // printf repeats its format for each argument, so "a b" and "$(x)" give "a b|$(x)|": the bars
  // show that the blank split nothing and the substitution did not run.
  doubles.add("echoer", {.body = "printf '%s|' \"$@\"; exit 7"});
  doubles.activate();
  ombrix::CommandResult result = ombrix::run_child({"echoer", "a b", "$(x)"});
  EXPECT_EQ(result.status, 7 << 8);
  EXPECT_EQ(result.std_out.value_or(""), "a b|$(x)|");
  EXPECT_EQ(doubles.calls("echoer").size(), 1u);
}

// A scratch directory goes with everything in it, also when the test has
// left PATH without rm; a link in it is removed, never what it points to.
TEST(ScratchDirTest, GoesWithItsContentsWhateverPathHolds) {
  ScratchDir outside;
  write_file(outside / "kept", "kept");
  std::string made;
  {
    ScopedEnv no_tools("PATH", outside.path()); // still so when the directory goes
    ScratchDir dir;
    made = dir.path();
    ASSERT_EQ(::mkdir((dir / "it's a \"dir\"").c_str(), 0700), 0);
    write_file(dir / "it's a \"dir\"/file", "x");
    ASSERT_EQ(::symlink(outside.path().c_str(), (dir / "link").c_str()), 0);
  }
  EXPECT_FALSE(g_file_test(made.c_str(), G_FILE_TEST_EXISTS)) << made;
  EXPECT_EQ(read_file(outside / "kept").value_or("(gone)"), "kept");
}

// A mount the test never got to unmount is let go with the directory.
TEST(ScratchDirTest, GoesWithAMountLeftInIt) {
  QUORVIN_REQUIRE_ROOT();
  std::string mount_point;
  {
    ScratchDir dir;
    mount_point = dir / "with blank 'q'";
    ASSERT_EQ(::mkdir(mount_point.c_str(), 0700), 0);
    ASSERT_EQ(run({"mount", "-t", "tmpfs", "tmpfs", mount_point}), 0);
    write_file(mount_point + "/file", "x");
  }
  EXPECT_FALSE(g_file_test(mount_point.c_str(), G_FILE_TEST_EXISTS)) << mount_point;
  const std::string table = read_file("/proc/self/mounts").value_or("");
  EXPECT_TRUE(ombrix::mounts_file::paths_at_or_below(table, mount_point).empty()) << table;
}

// A tree is its root and what runs below it: a process beside it that shows
// the same marked text is not in it. Each leaf is a cat that ends with its
// parent's input.
TEST(ProcessScanTest, ATreeHoldsItsRootAndWhatRunsBelowItOnly) {
  const std::string mark = unique_mark();
  EXPECT_NE(unique_mark(), mark) << "each mark is new";
  EXPECT_EQ(mark.rfind("#" + std::to_string(::getpid()) + "-", 0), 0u) << mark;
  const std::vector<std::string> root_argv = {"sh", "-c", "sh -c 'cat; :' inner \"$1\"; :", "outer", mark};
  std::vector<std::string> beside_argv = {"sh", "-c", "cat; :", mark};
  beside_argv.insert(beside_argv.end(), hostile_texts().begin(), hostile_texts().end());
  InteractiveChild root(root_argv);
  InteractiveChild beside(beside_argv);
  ASSERT_TRUE(root.started() && beside.started());
  std::vector<int> tree;
  ASSERT_TRUE(eventually([&] {
    tree = process_tree(root.pid());
    return tree.size() == 3 && process_name(tree.back()) == "cat";
  })) << tree.size();
  EXPECT_EQ(tree.front(), root.pid());
  EXPECT_EQ(process_argv(tree[0]), root_argv);
  EXPECT_EQ(process_argv(tree[1]), (std::vector<std::string>{"sh", "-c", "cat; :", "inner", mark}));
  EXPECT_EQ(process_argv(beside.pid()), beside_argv) << "every argument whole, hostile ones included";

  EXPECT_EQ(tree_processes_showing(root.pid(), mark),
            (std::vector<std::string>{std::to_string(tree[0]) + ": cmdline",
                                      std::to_string(tree[1]) + ": cmdline"}));
  const std::vector<std::string> machine = processes_showing(mark);
  EXPECT_NE(std::find(machine.begin(), machine.end(), std::to_string(beside.pid()) + ": cmdline"),
            machine.end());
  EXPECT_EQ(machine.size(), 3u) << "the mark is nowhere else on the machine";

  root.close_input();
  beside.close_input();
  EXPECT_TRUE(root.wait_exit().has_value());
  EXPECT_TRUE(beside.wait_exit().has_value());
  EXPECT_TRUE(process_tree(root.pid()).empty()) << "a tree whose root is gone is empty";
  EXPECT_TRUE(process_argv(root.pid()).empty());
}

TEST(LoopDeviceTest, HostileLabelReachesTheKernelAndRunsNothing) {
  QUORVIN_REQUIRE_LOOP_DEVICES();
  QUORVIN_REQUIRE_UDEV();
  const std::string label = "a'b$(touch X)";
  std::string why;
  auto loop = LoopDevice::create({.size_mb = 8, .fs_type = "ext4", .label = label}, &why);
  ASSERT_TRUE(loop) << why;
  std::string out;
  ASSERT_EQ(run({"lsblk", "-n", "-o", "LABEL", loop->path()}, &out), 0);
  EXPECT_EQ(out, label + "\n");
  // A shell that expanded the label would have left X in the working directory.
  EXPECT_FALSE(read_file("X").has_value());
}

// What lsblk (through udev's record) says of one column of a device.
std::string lsblk_column(const std::string& device, const std::string& column) {
  std::string out;
  run({"lsblk", "-n", "-d", "-b", "-o", column, device}, &out);
  return out.substr(0, out.find('\n'));
}

// A loop number freed by one test goes at once to the next one that asks:
// what lsblk reads of it then is always the new device's size and contents,
// never what the earlier owner had; so is udisksd's answer once waited for.
TEST(LoopDeviceTest, AReusedNumberShowsItsNewContentsAtOnce) {
  QUORVIN_REQUIRE_LOOP_DEVICES();
  QUORVIN_REQUIRE_UDEV();
  char mark[8];
  g_snprintf(mark, sizeof mark, "%06x", g_random_int_range(0, 0xffffff));
  struct Case {
    LoopDevice::Options before, after;
  };
  const std::vector<Case> cases = {
      {{.size_mb = 8, .label = std::string("o'$(x)") + mark},
       {.size_mb = 12, .label = std::string("n\"`x`") + mark}},
      {{.size_mb = 8, .label = std::string("old ") + mark}, {.size_mb = 8, .fs_type = ""}},
      {{.size_mb = 24, .fs_type = "gpt"}, {.size_mb = 8, .label = std::string("flat ") + mark}},
  };
  int reused = 0;
  for (int round = 0; round < 2; ++round) {
    for (const Case& c : cases) {
      std::string why;
      std::string freed;
      {
        auto before = LoopDevice::create(c.before, &why);
        ASSERT_TRUE(before) << why;
        freed = before->path();
      }
      auto after = LoopDevice::create(c.after, &why);
      ASSERT_TRUE(after) << why;
      SCOPED_TRACE(after->path() + (after->path() == freed ? " (reused)" : ""));
      reused += after->path() == freed;
      std::string uuid;
      run({"blkid", "-p", "-o", "value", "-s", "UUID", after->path()}, &uuid);
      EXPECT_EQ(lsblk_column(after->path(), "UUID"), uuid.substr(0, uuid.find('\n')));
      EXPECT_EQ(lsblk_column(after->path(), "FSTYPE"), c.after.fs_type);
      EXPECT_EQ(lsblk_column(after->path(), "LABEL"), c.after.label);
      EXPECT_EQ(lsblk_column(after->path(), "PTTYPE"), "");
      EXPECT_EQ(lsblk_column(after->path(), "SIZE"), std::to_string(c.after.size_mb << 20));
      if (missing_udisks().empty()) {
        EXPECT_EQ(after->wait_for_udisks(), "");
      }
    }
  }
  RecordProperty("reused", reused);
}

TEST(LoopDeviceTest, GptImageIsSplitIntoTwoPartitions) {
  QUORVIN_REQUIRE_LOOP_DEVICES();
  QUORVIN_REQUIRE_COMMAND("sfdisk");
  QUORVIN_REQUIRE_COMMAND("partx");
  std::string why;
  auto loop = LoopDevice::create({.size_mb = 24, .fs_type = "gpt", .label = "part"}, &why);
  ASSERT_TRUE(loop) << why;
  ASSERT_EQ(loop->partitions().size(), 2u);
  for (const std::string& part : loop->partitions()) {
    std::string out;
    EXPECT_EQ(run({"blkid", "-o", "value", "-s", "TYPE", part}, &out), 0) << part;
    EXPECT_EQ(out, "ext4\n");
  }
  ScratchDir mounts;
  // Blanks and quotes in the mount point would break a command pasted together as unquoted shell
  // text.
  EXPECT_TRUE(loop->mount(mounts / "with blank 'q'", loop->partitions()[0]));
}

// A process has ended once it is a zombie or gone: its own child, a child
// of another process, or reaped already.
TEST(WaitEndedTest, SeesTheEndOfAnyProcessAndNothingBefore) {
  InteractiveChild shell({"bash", "-c", "sleep 30 & echo $!; wait $!"});
  const std::optional<std::string> line = shell.read_line(kEndWait);
  ASSERT_TRUE(line.has_value());
  const int grandchild = std::stoi(*line);
  EXPECT_FALSE(wait_ended(grandchild, 200ms)) << "it runs";
  ::kill(grandchild, SIGKILL);
  EXPECT_TRUE(wait_ended(grandchild));
  EXPECT_TRUE(exited_with(shell.wait_exit(kEndWait), 128 + SIGKILL)) << "bash saw its child killed";

  const pid_t zombie = ::fork();
  ASSERT_GE(zombie, 0);
  if (zombie == 0)
    ::_exit(0);
  EXPECT_TRUE(wait_ended(zombie));
  EXPECT_EQ(process_state(zombie), 'Z') << "not reaped by the wait";
  ASSERT_EQ(::waitpid(zombie, nullptr, 0), zombie);
  EXPECT_TRUE(wait_ended(zombie, 0ms)) << "reaped";
  EXPECT_FALSE(wait_ended(0, 0ms)) << "no process";
}

} // namespace
