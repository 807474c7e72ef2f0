// The test bed's own helpers, proved on the real parts they stand for.
#include "Utility/ChildProcess.h"
#include "support/CommandDoubles.h"
#include "support/LoopDevice.h"
#include "support/TestBed.h"

#include <gtest/gtest.h>

using namespace quorvin::test;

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

} // namespace
