// The one child-process runner over real pipes: input feeding, both outputs,
// large and binary data, children that never read, and start failures.
#include "Utility/ChildProcess.h"
#include "support/CapturedStdout.h"
#include "support/ExitWatcher.h"
#include "support/Observe.h"
#include "support/TestBed.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace quorvin::test;

namespace {

struct InputCase {
  std::string label;
  std::vector<std::string> argv;
  std::optional<std::string> input;
  int status;
  std::string std_out;
};

TEST(ChildProcess, InputAndOutputs) {
  const std::string big(3 * 1024 * 1024 + 7, 'x');
  const std::string binary = std::string("nul\0byte\xff\xc3", 10) + "\xa9"; // a split UTF-8 sequence too
  const std::vector<InputCase> cases = {
      {"no input is /dev/null", {"cat"}, std::nullopt, 0, ""},
      {"empty input", {"cat"}, "", 0, ""},
      {"text input", {"cat"}, "secret\n", 0, "secret\n"},
      {"binary input", {"cat"}, binary, 0, binary},
      {"large input", {"cat"}, big, 0, big},
      {"exit code", {"sh", "-c", "exit 3"}, std::nullopt, 3 << 8, ""},
      {"killed", {"sh", "-c", "kill -TERM $$"}, std::nullopt, SIGTERM, ""},
      // The child ends without reading: the rest of the input is dropped and
      // the caller lives on.
      {"reader gone", {"true"}, big, 0, ""},
      {"reads a line only", {"sh", "-c", "read -r x; echo \"$x\""}, "first\n" + big, 0, "first\n"},
  };
  for (const auto& c : cases) {
    ombrix::ChildOptions options;
    options.input = c.input;
    ombrix::CommandResult result = ombrix::run_child(c.argv, options);
    EXPECT_EQ(result.status, c.status) << c.label;
    EXPECT_TRUE(result.std_out == c.std_out) << c.label << ": " << result.std_out.value_or("(none)").size();
    EXPECT_EQ(result.std_err.value_or("?"), "") << c.label;
  }
}

// A child that fills both pipes before it reads anything must not dead-lock.
TEST(ChildProcess, BothOutputsLargeBeforeReading) {
  ombrix::ChildOptions options;
  options.input = std::string(1024 * 1024, 'i');
  ombrix::CommandResult result = ombrix::run_child(
      {"sh", "-c", "head -c 1048576 /dev/zero; head -c 1048576 /dev/zero >&2; wc -c"}, options);
  EXPECT_EQ(result.status, 0);
  ASSERT_TRUE(result.std_out && result.std_err);
  EXPECT_EQ(result.std_out->size(), 1024u * 1024u + std::string("1048576\n").size());
  EXPECT_TRUE(result.std_out->ends_with("1048576\n"));
  EXPECT_EQ(result.std_err->size(), 1024u * 1024u);
}

TEST(ChildProcess, WorkingDirAndPassThrough) {
  ScratchDir dir;
  ombrix::ChildOptions options;
  options.working_dir = dir.path();
  EXPECT_EQ(ombrix::run_child({"pwd"}, options).std_out.value_or("?"), dir.path() + "\n");

  options.capture = false;
  CapturedStdout out;
  ombrix::CommandResult passed = ombrix::run_child({"echo", "straight through"}, options);
  EXPECT_EQ(passed.status, 0);
  EXPECT_FALSE(passed.std_out.has_value());
  EXPECT_FALSE(passed.std_err.has_value());
  EXPECT_EQ(out.text(), "straight through\n");
}

TEST(ChildProcess, StartFailures) {
  ScratchDir dir;
  write_file(dir / "plain", "not a program");
  ombrix::ChildOptions no_path;
  no_path.search_path = false;
  const std::vector<std::pair<std::vector<std::string>, ombrix::ChildOptions>> cases = {
      {{}, {}},
      {{"quorvin-no-such-program"}, {}},
      {{dir / "plain"}, {}},
      {{"true"}, no_path}, // a bare name is not looked up without the path
  };
  for (const auto& [argv, options] : cases) {
    ombrix::CommandResult result = ombrix::run_child(argv, options);
    EXPECT_EQ(result.status, -1) << (argv.empty() ? "(empty)" : argv[0]);
    EXPECT_FALSE(result.error.empty());
    EXPECT_FALSE(result.std_out.has_value());
  }
  EXPECT_FALSE(ombrix::spawn_detached({"quorvin-no-such-program"}).empty());
  EXPECT_FALSE(ombrix::spawn_detached({}).empty());
}

TEST(ChildProcess, DetachedChildRunsOnItsOwn) {
  ScratchDir dir;
  EXPECT_EQ(ombrix::spawn_detached({"sh", "-c", "echo done > marker"}, dir.path()), "");
  EXPECT_TRUE(eventually([&] { return read_file(dir / "marker") == "done\n"; }, kEndWait));
  // No zombie is left for us to reap.
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
}

// Descriptors of ours that lack close-on-exec (a library may leave one open
// that way) reach no child, whether it is run to completion, run with input
// or started detached.
TEST(ChildProcess, ChildrenInheritNoDescriptorOfOurs) {
  const int null_fd = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(null_fd, 0);
  constexpr int kInherited = 77;
  ASSERT_EQ(::dup2(null_fd, kInherited), kInherited);
  ASSERT_EQ(::fcntl(kInherited, F_GETFD) & FD_CLOEXEC, 0);
  // Each child lists the descriptors of the shell itself ($$), not of ls: the
  // "; true" keeps the shell from replacing itself with ls, and without a
  // pipeline the shell holds no pipe end of its own while ls looks.
  const std::string list = "ls /proc/$$/fd; true";
  const std::string own = "0\n1\n2\n";

  ombrix::CommandResult result = ombrix::run_child({"sh", "-c", list});
  EXPECT_EQ(result.std_out.value_or("?"), own);
  ombrix::ChildOptions with_input;
  with_input.input = "some input";
  result = ombrix::run_child({"sh", "-c", list}, with_input);
  EXPECT_EQ(result.std_out.value_or("?"), own);

  ScratchDir dir;
  EXPECT_EQ(ombrix::spawn_detached({"sh", "-c", "exec > listed; " + list}, dir.path()), "");
  std::string detached;
  eventually([&] { return !(detached = read_file(dir / "listed").value_or("")).empty(); }, kEndWait);
  EXPECT_EQ(detached, own);
  ::close(kInherited);
  ::close(null_fd);
}

} // namespace
