// What the test bed offers and how a test asks for it.
//
// The test command (scripts/test.sh) starts udevd, a system bus, Xvfb with a
// session bus and a notification daemon in a private run directory. A test
// that needs one of them, or root, or a command, asks with a QUORVIN_REQUIRE_*
// macro, which skips the test with the reason when it is missing, so the
// suite also runs as a normal user on a desktop.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quorvin::test {

bool is_root();
bool have_command(const std::string& name);
bool have_display();
bool have_session_bus();
bool have_system_bus();
bool have_udevd();
bool have_notification_daemon();

// Empty when the requirement holds, else the reason to skip.
std::string missing_root();
std::string missing_command(const std::string& name);
std::string missing_display();
std::string missing_session_bus();
std::string missing_system_bus();
std::string missing_udevd();
std::string missing_notification_daemon();
std::string missing_loop_devices();

// Runs argv to completion; answers the exit code (-1 if it did not start or
// was killed) and fills the outputs when asked.
int run(const std::vector<std::string>& argv, std::string* out = nullptr, std::string* err = nullptr,
        const std::optional<std::string>& input = std::nullopt);

// The whole file, or none.
std::optional<std::string> read_file(const std::string& path);
void write_file(const std::string& path, const std::string& text);

// The text's lines, without their line ends.
std::vector<std::string> lines_of(const std::string& text);

// Where tests leave artefacts for a reviewer (screenshots, figures).
std::string output_dir();

// A name that no process or file of another test has, not even of another
// run of the same test beside it: `prefix`, this process's id and a random
// part. With a prefix of up to four characters it fits the 15 characters
// the kernel keeps of a program's name.
std::string unique_name(const std::string& prefix);
// A text that no other process on the machine holds, new at each call: "#",
// this process's id, "-" and 16 random characters. A test that looks across
// the machine for a value it made (a secret in every process's command
// line, say) puts one in the value, so that what another test runs at the
// same moment cannot match by chance.
std::string unique_mark();

// Values that tests place in labels, paths, titles and commands.
const std::vector<std::string>& hostile_texts();
// The hostile texts that hold no line break, joined by blanks, repeated
// and filled up with "x" to exactly `bytes` bytes; no character is cut.
std::string hostile_line_of_length(size_t bytes);
// Such lines, each ended by a line feed, exactly `bytes` bytes together (at
// least 2): each is about `line_bytes` long, and none is empty.
std::string hostile_lines_of_total(size_t bytes, size_t line_bytes = 1000);

// A directory that lives as long as the object and is removed with all its
// contents afterwards, in-process (whatever PATH then holds): mounts the test
// left in it are let go first, and links are never followed.
class ScratchDir {
public:
  explicit ScratchDir(const std::string& prefix = "quorvin-test");
  // The directory made in `parent` instead of the temporary directory.
  ScratchDir(const std::string& prefix, const std::string& parent);
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
  std::string path_;
};

// Sets (or with none, unsets) an environment variable for the object's life.
class ScopedEnv {
public:
  ScopedEnv(const std::string& name, const std::optional<std::string>& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
  std::string name_;
  std::optional<std::string> previous_;
};

} // namespace quorvin::test

#define QUORVIN_SKIP_UNLESS(reason_expr)                                                                     \
  do {                                                                                                       \
    const std::string quorvin_reason_ = (reason_expr);                                                       \
    if (!quorvin_reason_.empty())                                                                            \
      GTEST_SKIP() << quorvin_reason_;                                                                       \
  } while (0)

#define QUORVIN_REQUIRE_ROOT() QUORVIN_SKIP_UNLESS(::quorvin::test::missing_root())
#define QUORVIN_REQUIRE_COMMAND(name) QUORVIN_SKIP_UNLESS(::quorvin::test::missing_command(name))
#define QUORVIN_REQUIRE_DISPLAY() QUORVIN_SKIP_UNLESS(::quorvin::test::missing_display())
#define QUORVIN_REQUIRE_SESSION_BUS() QUORVIN_SKIP_UNLESS(::quorvin::test::missing_session_bus())
#define QUORVIN_REQUIRE_SYSTEM_BUS() QUORVIN_SKIP_UNLESS(::quorvin::test::missing_system_bus())
#define QUORVIN_REQUIRE_UDEV() QUORVIN_SKIP_UNLESS(::quorvin::test::missing_udevd())
#define QUORVIN_REQUIRE_NOTIFICATIONS() QUORVIN_SKIP_UNLESS(::quorvin::test::missing_notification_daemon())
#define QUORVIN_REQUIRE_LOOP_DEVICES() QUORVIN_SKIP_UNLESS(::quorvin::test::missing_loop_devices())
